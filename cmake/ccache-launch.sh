#!/bin/sh
# Compiler launcher: ccache with paths made relative to the source tree, so that several build
# folders and clones share cached objects.
CCACHE_BASEDIR="@CMAKE_SOURCE_DIR@" CCACHE_NOHASHDIR=1 \
CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime \
exec ccache "$@"
