// One function more than the library exports: the ABI checks must see it.
extern "C" __attribute__((visibility("default"))) int libupnpav_abi_added(void) { return 1; }
