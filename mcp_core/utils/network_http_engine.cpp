// Entries of libnorbrel_network.so (utils/network_http_engine.h).
