#pragma once

namespace varnolt::test
{
/** Lets a test process build editors with web views: the web view's helper process cannot load a
    test executable, and the framework unloads WebKit at exit under threads that still run in it. */
void prepareProcessForWebViews();
} // namespace varnolt::test
