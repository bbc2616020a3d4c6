// Entries of libnorbrel_network.so (utils/network_socket_engine.h).
