// Registration of every benchmark, in the order they run and are tabled.
#ifndef UPNPAV_BENCH_REGISTRY_H
#define UPNPAV_BENCH_REGISTRY_H

namespace bench {

void register_roads();    // whole Browse answers, the peer and the memcpy limit
void register_writers();  // each element writer alone
void register_intake();   // request reader, filter reader, URL readers

inline void register_all() {
    register_roads();
    register_writers();
    register_intake();
}

}  // namespace bench

#endif
