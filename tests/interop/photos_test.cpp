// Local photos with their ladder of scaled copies and the two cloud stores,
// as a control point reads them.
#include "writer_fixture.h"

namespace {

using interop::ExpectedObject;
using interop::ExpectedRes;
using interop::Filter;
using interop::kHost;
using interop::kIp;
using interop::kPort;
using interop::new_record;
using interop::UrlBack;
using upnpav_test::dup;

// Passed for stored files and scaled copies alike; file_res leaves it unused when it gets no
// profile name.
constexpr uint32_t kImageFlags = DLNA_FLAGS_IMAGE;
constexpr const char *kPhoto = "object.item.imageItem.photo";

// Fills a record the way the tests need it before a writer runs. The strings are duplicated, so a
// caller may pass c_str() of a local. The title stays unset on purpose: a test that sets none
// expects the last part of the path instead, as "/photos/hd.jpg" gives "hd.jpg". The parent is
// "ph" unless the test replaces it.
upnp_image_item *photo(const char *id, const char *path, uint64_t size, uint32_t w, uint32_t h) {
    auto *p = new_record<upnp_image_item>();
    p->id = dup(id);
    p->parent_id = dup("ph");
    p->path = dup(path);
    p->size = size;
    p->width = w;
    p->height = h;
    return p;
}

ExpectedObject object(const std::string &id, const std::string &parent, const std::string &title) {
    return interop::expected_item(id, parent, title, kPhoto);
}

// One rung of the ladder. The profile number goes into the URL and the name into protocolInfo, so
// the two must belong together, as 14 and "JPEG_TN" do.
struct Size {
    int w, h, profile;
    const char *name;
};

// A scaled copy of a local photo: its size and profile in the URL, ci 1.
ExpectedRes copy(const std::string &path, const std::string &mime, const Size &s, bool resolution) {
    // For {160, 160, 14} this gives "/SCALEIMAGE/160/160/DLNA-14-1". The closing 1 is the
    // conversion indicator and must agree with the ci handed to file_res below.
    std::string prefix = "/SCALEIMAGE/" + std::to_string(s.w) + "/" + std::to_string(s.h) + "/DLNA-" +
                         std::to_string(s.profile) + "-1";
    ExpectedRes r = interop::file_res(prefix, path, mime, s.name, s.profile, 1, kImageFlags);
    // file_res has already filled back with profile, ci and path; a scaled URL also carries a form
    // and a size that must be read back.
    r.back->form = UrlBack::ScaleImage;
    r.back->width = s.w;
    r.back->height = s.h;
    // The URL holds the size in either case, but the res attribute appears only if the filter lets
    // it through.
    if (resolution) r.resolution = std::make_pair(s.w, s.h);
    return r;
}

// A store picture of a cloud photo: addressed by its query, never read back
// by our URL readers.
ExpectedRes store_picture(const std::string &query, const std::string &mime, const Size &s) {
    // The size stands in the query here, not in the path: "?id=42&w=160&h=160" with profile 14
    // ends in "/SCALEIMAGE/DLNA-14-1/?id=42&w=160&h=160". The URL is built through dlna_res
    // directly because file_res would escape the query and set back, which stays empty here.
    ExpectedRes r = interop::dlna_res(std::string(kHost) + "/SCALEIMAGE/DLNA-" + std::to_string(s.profile) + "-1/" +
                                          query,
                                      mime, s.name, 1, kImageFlags);
    r.resolution = std::make_pair(s.w, s.h);
    return r;
}

// Adds the calls to the three image writers, which share one signature, so a single helper can run
// each of them and release its record.
class PhotosInterop : public interop::WriterInterop {
protected:
    using Writer = char *(*)(upnp_image_item *, const char *, const char *, const upnpav_filter_values *,
                             const char *, clog2file *);
    // Takes over the record: it is freed as soon as the writer returns, so a test must not touch p
    // afterwards. The returned text belongs to the caller, which hands it to answer(), and that
    // releases it.
    char *write(Writer writer, upnp_image_item *p, const upnpav_filter_values *filter) {
        char *e = writer(p, kIp, kPort, filter, nullptr, log_.handle());
        libupnpav_free_upnp_image_item(p);
        return e;
    }
    char *local(upnp_image_item *p, const upnpav_filter_values *filter) {
        return write(libupnpav_xml_create_image_item_tag_msrv4, p, filter);
    }
};

TEST_F(PhotosInterop, LocalJpegsWithTheLadder) {
    Filter all("*");
    // Asks for res and its resolution only, so the second photo must come back without album art
    // and without a size, although its record holds 900000.
    Filter sized("res,res@resolution");
    // The blank in the folder name shows that the URL is escaped while the path read back from it
    // is the plain one.
    const std::string big = "/photos/Paris 2019/IMG_0001.jpg";
    upnp_image_item *p1 = photo("p1", big.c_str(), 2500000, 4000, 3000);
    p1->title = dup("Eiffel");
    p1->long_description = dup("Tower at night");
    p1->description = dup("Paris");
    p1->publisher = dup("Me");
    p1->date = dup("2019-06-01");
    const std::string hd = "/photos/hd.jpg";
    upnp_image_item *p2 = photo("p2", hd.c_str(), 900000, 1920, 1080);

    interop::Browse b = answer({local(p1, all), local(p2, sized)});

    ExpectedObject e1 = object("p1", "ph", "Eiffel");
    e1.props = {{"upnp:longDescription", "Tower at night"},
                {"dc:description", "Paris"},
                {"dc:publisher", "Me"},
                {"dc:date", "2019-06-01"}};
    // With "*" the album art of a large photo is its 160x160 copy, not the stored file.
    e1.album_art = kHost + std::string("/SCALEIMAGE/160/160/DLNA-14-1") + interop::url_escaped(big);
    e1.album_art_profile = "JPEG_TN";
    // Only the read-back part of the copy is used here, so the resolution argument makes no
    // difference.
    e1.album_art_back = copy(big, "image/jpeg", {160, 160, 14, "JPEG_TN"}, false).back;
    // Both sides exceed 1024x768 and stay within 4096, which makes the stored photo JPEG_LRG,
    // number 17. Its ci is 0 because nothing is converted.
    ExpectedRes stored = interop::file_res("/IMAGE/DLNA-17-0", big, "image/jpeg", "JPEG_LRG", 17, 0, kImageFlags);
    stored.size = 2500000;
    stored.resolution = std::make_pair(4000, 3000);
    e1.res = {stored};
    // The first four copies keep the 4:3 shape of 4000x3000, such as 1280x960, while the last two
    // are listed as plain squares. The profile follows the size of the copy: 1280x960 is above
    // 1024x768 and so JPEG_LRG, 800x600 is JPEG_MED.
    for (const Size &s : {Size{1280, 960, 17, "JPEG_LRG"}, Size{1024, 768, 16, "JPEG_MED"},
                          Size{800, 600, 16, "JPEG_MED"}, Size{640, 480, 15, "JPEG_SM"},
                          Size{160, 160, 14, "JPEG_TN"}, Size{48, 48, 12, "JPEG_SM_ICO"}}) {
        e1.res.push_back(copy(big, "image/jpeg", s, true));
    }

    // The copy heights come from single-precision arithmetic: 800 x 449.
    ExpectedObject e2 = object("p2", "ph", "hd.jpg");
    // No size is set, because the filter does not name res@size.
    ExpectedRes stored2 = interop::file_res("/IMAGE/DLNA-17-0", hd, "image/jpeg", "JPEG_LRG", 17, 0, kImageFlags);
    stored2.resolution = std::make_pair(1920, 1080);
    e2.res = {stored2};
    // At 16:9 the widths 1280, 1024 and 640 give 720, 576 and 360. Exact arithmetic would give 450
    // at width 800, so a change to the height calculation shows up in that row.
    for (const Size &s : {Size{1280, 720, 17, "JPEG_LRG"}, Size{1024, 576, 16, "JPEG_MED"},
                          Size{800, 449, 16, "JPEG_MED"}, Size{640, 360, 15, "JPEG_SM"},
                          Size{160, 160, 14, "JPEG_TN"}, Size{48, 48, 12, "JPEG_SM_ICO"}}) {
        e2.res.push_back(copy(hd, "image/jpeg", s, true));
    }

    interop::expect_objects({e1, e2}, b);
}

TEST_F(PhotosInterop, SmallPhotosAndOtherKinds) {
    // Names two elements but no attribute, so neither the res nor the album art may bring one
    // along.
    Filter art("upnp:albumArtURI,res");
    upnp_image_item *small = photo("p3", "/photos/small.jpg", 5000, 160, 120);
    upnp_image_item *png = photo("p4", "/photos/chart.png", 6000, 1000, 800);
    png->description = dup("Chart");
    upnp_image_item *gif = photo("p5", "/photos/anim.gif", 7000, 300, 200);

    // The PNG and the GIF go through a null filter. Their expectations below hold a description
    // but no album art, size or resolution.
    interop::Browse b = answer({local(small, art), local(png, nullptr), local(gif, nullptr)});

    // Too small for a thumbnail: the album art is the photo itself, and
    // without the profileID key it carries no profile.
    ExpectedObject e3 = object("p3", "ph", "small.jpg");
    e3.album_art = kHost + std::string("/IMAGE/DLNA-14-0/photos/small.jpg");
    e3.album_art_back =
        interop::file_res("/IMAGE/DLNA-14-0", "/photos/small.jpg", "image/jpeg", "JPEG_TN", 14, 0, kImageFlags).back;
    // A photo of 160x120 is offered with the 48x48 copy alone; there is no 160x160 rung for it.
    e3.res = {interop::file_res("/IMAGE/DLNA-14-0", "/photos/small.jpg", "image/jpeg", "JPEG_TN", 14, 0, kImageFlags),
              copy("/photos/small.jpg", "image/jpeg", {48, 48, 12, "JPEG_SM_ICO"}, false)};

    ExpectedObject e4 = object("p4", "ph", "chart.png");
    e4.props = {{"dc:description", "Chart"}};
    // The PNG is listed as stored, with no scaled copies, though at 1000x800 it is larger than
    // several rungs of the JPEG ladder.
    e4.res = {interop::file_res("/IMAGE/DLNA-21-0", "/photos/chart.png", "image/png", "PNG_LRG", 21, 0, kImageFlags)};

    ExpectedObject e5 = object("p5", "ph", "anim.gif");
    e5.res = {interop::file_res("/IMAGE/DLNA-22-0", "/photos/anim.gif", "image/gif", "GIF_LRG", 22, 0, kImageFlags)};

    interop::expect_objects({e3, e4, e5}, b);
}

TEST_F(PhotosInterop, BothCloudStores) {
    Filter all("*");
    upnp_image_item *tc = photo("T42", "/tcloud/album1/img_1000.jpg", 345678, 1000, 800);
    tc->title = dup("Cloud pic");
    upnp_image_item *tc_small = photo("T43", "/tcloud/album1/img_300.jpg", 1000, 300, 200);
    upnp_image_item *hd = photo("abc123", "/hidrive/Photos/Beach Day.png", 999, 1000, 800);
    // photo() has already put "ph" here, so the old string must be released before the pointer is
    // overwritten, or it would leak.
    slab_cbcontext_free(hd->parent_id, "test", __LINE__);
    hd->parent_id = dup("xyz9");
    // Width and height of 0 stand for a photo whose size the store did not tell.
    upnp_image_item *hd_unknown = photo("abc124", "/hidrive/Photos/b.png", 5, 0, 0);
    slab_cbcontext_free(hd_unknown->parent_id, "test", __LINE__);
    hd_unknown->parent_id = dup("xyz8");

    // The store's own path goes into the URL without percent-escapes.
    upnp_image_item *tc_raw = photo("T44", "/tcloud/My Album/a&b.jpg", 2000, 100, 100);

    // The order of the texts is the order of the objects in the answer; the list given to
    // expect_objects at the end follows it, with raw in third place.
    interop::Browse b = answer({write(libupnpav_xml_create_image_item_tag_tcloud, tc, all),
                                write(libupnpav_xml_create_image_item_tag_tcloud, tc_small, all),
                                write(libupnpav_xml_create_image_item_tag_tcloud, tc_raw, all),
                                write(libupnpav_xml_create_image_item_tag_hidrive, hd, all),
                                write(libupnpav_xml_create_image_item_tag_hidrive, hd_unknown, nullptr)});

    // Both stores put the file size in front of the path: size 345678 turns "/IMAGE/DLNA-17-0"
    // into "/345678/IMAGE/DLNA-17-0". The URL reader must return that number, so it is also set in
    // back.
    auto numbered = [](const std::string &prefix, const std::string &path, const std::string &mime,
                       const char *name, int profile, uint64_t size) {
        ExpectedRes r = interop::file_res("/" + std::to_string(size) + prefix, path, mime, name, profile, 0,
                                          kImageFlags);
        r.back->form = UrlBack::Numbered;
        r.back->number = size;
        return r;
    };

    ExpectedObject e1 = object("T42", "ph", "Cloud pic");
    // A width of 1000 would still fit JPEG_MED, but the height of 800 is above 768, hence
    // JPEG_LRG.
    ExpectedRes r1 = numbered("/IMAGE/DLNA-17-0", "/tcloud/album1/img_1000.jpg", "image/jpeg", "JPEG_LRG", 17, 345678);
    r1.size = 345678;
    r1.resolution = std::make_pair(1000, 800);
    // The query takes the id without its leading letter: "T42" becomes id=42.
    e1.res = {r1, store_picture("?id=42&w=160&h=160", "image/jpeg", {160, 160, 14, "JPEG_TN"}),
              store_picture("?id=42&w=480&h=480", "image/jpeg", {480, 480, 15, "JPEG_SM"})};

    // No picture larger than the photo.
    ExpectedObject e2 = object("T43", "ph", "img_300.jpg");
    // 300x200 is above 160x160 and within 640x480, so JPEG_SM. The 160 picture is offered, the 480
    // one is not.
    ExpectedRes r2 = numbered("/IMAGE/DLNA-15-0", "/tcloud/album1/img_300.jpg", "image/jpeg", "JPEG_SM", 15, 1000);
    r2.size = 1000;
    r2.resolution = std::make_pair(300, 200);
    e2.res = {r2, store_picture("?id=43&w=160&h=160", "image/jpeg", {160, 160, 14, "JPEG_TN"})};

    // The markup survives, but a blank is no URL character.
    ExpectedObject raw = object("T44", "ph", "a&b.jpg");
    // Built by hand because file_res would escape the path. As the URL does not parse, back stays
    // empty.
    ExpectedRes raw_res = interop::dlna_res(std::string(kHost) + "/2000/IMAGE/DLNA-14-0/tcloud/My Album/a&b.jpg",
                                            "image/jpeg", "JPEG_TN", 0, kImageFlags);
    raw_res.size = 2000;
    raw_res.resolution = std::make_pair(100, 100);
    raw_res.url_parses = false;
    raw.res = {raw_res};

    // The store's ids lose their first three characters.
    ExpectedObject e3 = object("123", "9", "Beach Day.png");
    ExpectedRes r3 = numbered("/IMAGE/DLNA-21-0", "/hidrive/Photos/Beach Day.png", "image/png", "PNG_LRG", 21, 999);
    r3.size = 999;
    r3.resolution = std::make_pair(1000, 800);
    // The query drops one character more than the object id does: "abc123" is listed as "123" but
    // asked for with pid=23. The 480 picture is PNG_LRG because PNG has no class between thumbnail
    // and large.
    e3.res = {r3, store_picture("?pid=23&width=160&height=160", "image/png", {160, 160, 20, "PNG_TN"}),
              store_picture("?pid=23&width=480&height=480", "image/png", {480, 480, 21, "PNG_LRG"})};

    // Size unknown: no profile for the photo, both store pictures all the same.
    ExpectedObject e4 = object("124", "8", "b.png");
    // Without a profile name file_res expects no DLNA parameters, yet the URL still says DLNA-0-0
    // and still begins with the size, 5.
    e4.res = {numbered("/IMAGE/DLNA-0-0", "/hidrive/Photos/b.png", "image/png", nullptr, 0, 5),
              store_picture("?pid=24&width=160&height=160", "image/png", {160, 160, 20, "PNG_TN"}),
              store_picture("?pid=24&width=480&height=480", "image/png", {480, 480, 21, "PNG_LRG"})};
    // store_picture always fills in a resolution, but this item was written with a null filter,
    // which lets no such attribute through.
    e4.res[1].resolution.reset();
    e4.res[2].resolution.reset();

    interop::expect_objects({e1, e2, raw, e3, e4}, b);
}

TEST_F(PhotosInterop, HostileValuesSurviveInPhotos) {
    Filter all("*");
    // Each value gets an answer of its own, so a failure names the value that caused it.
    for (const interop::Hostile &h : interop::hostile_values()) {
        SCOPED_TRACE(h.name);
        // A value goes into the id or the path only where its flags allow it; otherwise a plain
        // one is used and the value is still tried in the text fields.
        std::string id = h.in_attribute ? "p" + h.value : "p1";
        std::string path = h.in_path ? "/photos/" + h.value + ".png" : "/photos/plain.png";
        upnp_image_item *p = photo(id.c_str(), path.c_str(), 10, 200, 100);
        p->title = dup(h.value.c_str());
        p->long_description = dup(h.value.c_str());
        p->description = dup(h.value.c_str());
        p->publisher = dup(h.value.c_str());
        p->date = dup(h.value.c_str());

        interop::Browse b = answer({local(p, all)});

        // h.value is what was written and h.read what a client must get back, so expectations on
        // text use h.read.
        ExpectedObject e = object(h.in_attribute ? "p" + h.read : "p1", "ph", h.read);
        // No date line: none of these is a date.
        e.props = {{"upnp:longDescription", h.read}, {"dc:description", h.read}, {"dc:publisher", h.read}};
        // The path is compared in its written form, h.value included, because the URL reader must
        // undo the escaping completely.
        ExpectedRes r = interop::file_res("/IMAGE/DLNA-21-0", path, "image/png", "PNG_LRG", 21, 0, kImageFlags);
        r.size = 10;
        r.resolution = std::make_pair(200, 100);
        e.res = {r};
        interop::expect_objects({e}, b);
    }
}

}  // namespace
