# Local network mode: the picture endpoint's HTTP server (Boost.Beast over Boost.Asio, header-only)
# and the DNS-SD registration through Avahi's dns_sd compatibility library.
find_package(Boost 1.81 REQUIRED)
pkg_check_modules(varnolt_dnssd REQUIRED IMPORTED_TARGET avahi-compat-libdns_sd)

target_link_libraries(Varnolt PRIVATE Boost::headers PkgConfig::varnolt_dnssd)
