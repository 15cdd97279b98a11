// What the writer tests share: a media server's document assembly around
// the element texts, the filter, and records filled as the server fills them.
#ifndef UPNPAV_INTEROP_WRITER_FIXTURE_H
#define UPNPAV_INTEROP_WRITER_FIXTURE_H

#include <initializer_list>
#include <string>

#include "interop_harness.h"
#include "libupnpav.h"
#include "support/test_support.h"

namespace interop {

constexpr const char *kIp = "192.168.1.20";
constexpr const char *kPort = "8200";
constexpr const char *kHost = "http://192.168.1.20:8200";

using upnpav_test::Filter;

using upnpav_test::new_record;

// The res of a stored file: URL {host}{prefix}{escaped path}, DLNA
// parameters (no profile name: none), read back to profile, ci and path.
inline ExpectedRes file_res(const std::string &prefix, const std::string &path,
                            const std::string &mime, const char *profile_name, int profile,
                            int ci, uint32_t flags) {
    std::string uri = kHost + prefix + url_escaped(path);
    ExpectedRes r = profile_name != nullptr ? dlna_res(uri, mime, profile_name, ci, flags)
                                            : plain_res(uri, mime);
    UrlBack back;
    back.profile = profile;
    back.ci = ci;
    back.path = path;
    r.back = back;
    return r;
}

// An item as a client must read it; metadata and res are added by the test.
inline ExpectedObject expected_item(const std::string &id, const std::string &parent,
                                    const std::string &title, const std::string &cls) {
    ExpectedObject o;
    o.id = id;
    o.parent_id = parent;
    o.title = title;
    o.upnp_class = cls;
    return o;
}

class WriterInterop : public upnpav_test::UpnpavTest {
protected:
    // The element texts (taken and released) joined into one Result by the
    // document assembly, as a media server does, and read by the peer.
    Browse answer(std::initializer_list<char *> elements) {
        stringlist *list = nullptr;
        int stage = 0;
        libupnpav_xml_add_didl_tag(&list, &stage);
        bool all = true;
        for (char *element : elements) {
            all = all && element != nullptr;
            if (element != nullptr) stringlist_append_string(&list, element);
            slab_cbcontext_free(element, "test", __LINE__);
        }
        stage = 2;
        libupnpav_xml_add_didl_tag(&list, &stage);
        char *result = libupnpav_xml_create_browse_response(list);
        stringlist_free(&list);
        Browse browse;
        EXPECT_TRUE(all) << "a writer gave no element";
        EXPECT_NE(result, nullptr);
        if (result != nullptr) {
            unsigned n = static_cast<unsigned>(elements.size());
            EXPECT_TRUE(read_envelope(browse_envelope(result, n, n), &browse));
        }
        slab_cbcontext_free(result, "test", __LINE__);
        return browse;
    }

    upnpav_test::LogCapture log_;
};

}  // namespace interop

#endif
