// The server's actions over SOAP, read as a control point reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <strings.h>

#include "server_harness.h"

using namespace servertest;

namespace {

// One server and one temporary directory serve the whole suite, so each test sees what earlier
// ones left in the log. The tests only send requests and leave the media folder alone; a test that
// added or removed files would upset the fixed listings and counts that others expect, such as the
// four root folders or the five audio items.
class Actions : public ::testing::Test {
protected:
    // Runs once before the first test. The samples must be in place before the server starts,
    // because the tests browse at once and expect a complete listing.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        copy_samples(dir_->path + "/media");
        server_ = new Server;
        start_suite_server(server_, *dir_, dir_->path + "/media", 10000, {"--tree", "folders"});
    }
    static void TearDownTestSuite() {
        end_suite_server(&server_, &dir_);
    }
    const Server &s() { return *server_; }
    static TempDir *dir_;
    static Server *server_;
};
TempDir *Actions::dir_;
Server *Actions::server_;

// Keeps the order of the listing, so comparing two results checks the order of the objects as well
// as their presence.
std::vector<std::string> ids(const std::vector<DidlObject> &objects) {
    std::vector<std::string> out;
    for (const DidlObject &o : objects) out.push_back(o.id);
    return out;
}

TEST_F(Actions, DescriptionAndItsFilesAreServed) {
    Http d = http("GET", s().base() + "/description.xml");
    ASSERT_EQ(d.status, 200);
    EXPECT_NE(d.body.find("urn:schemas-upnp-org:device:MediaServer:1"), std::string::npos);
    std::string udn = read_file(dir_->path + "/state/udn");
    // Cuts trailing newlines so the id can stand between the UDN tags. For "ab\n" the last other
    // character is at 1 and the erase starts at 2; with nothing but newlines npos + 1 wraps to 0
    // and the text becomes empty.
    udn.erase(udn.find_last_not_of("\n") + 1);
    EXPECT_NE(d.body.find("<UDN>uuid:" + udn + "</UDN>"), std::string::npos) << d.body;
    for (const char *service : {"ContentDirectory:1", "ConnectionManager:1", "X_MS_MediaReceiverRegistrar:1"})
        EXPECT_NE(d.body.find(service), std::string::npos) << service;

    // Each magic is the start of the body as a C string, measured with strlen below, so it must
    // end before the first zero byte of the format.
    struct File {
        const char *path, *type, *magic;
    } files[] = {
        {"/upnpav/ContentDirectory.xml", "text/xml", "<?xml"},
        {"/upnpav/ConnectionManager.xml", "text/xml", "<?xml"},
        {"/upnpav/X_MS_MediaReceiverRegistrar.xml", "text/xml", "<?xml"},
        {"/upnpav/icon-48.png", "image/png", "\x89PNG"},
        {"/upnpav/icon-120.png", "image/png", "\x89PNG"},
        {"/upnpav/icon-48.jpg", "image/jpeg", "\xff\xd8\xff"},
        {"/upnpav/icon-120.jpg", "image/jpeg", "\xff\xd8\xff"},
    };
    for (const File &f : files) {
        // The path is looked for in the description and then fetched, so a file that is served but
        // not announced fails, as does one announced but not served.
        EXPECT_NE(d.body.find(f.path), std::string::npos) << "the description names " << f.path;
        Http h = http("GET", s().base() + f.path);
        EXPECT_EQ(h.status, 200) << f.path;
        // Only the start of the header is compared, so a parameter after the type, such as a
        // charset, is accepted.
        EXPECT_EQ(h.headers["content-type"].compare(0, strlen(f.type), f.type), 0) << f.path;
        EXPECT_EQ(h.body.compare(0, strlen(f.magic), f.magic), 0) << f.path;
    }
    EXPECT_EQ(http("GET", s().base() + "/upnpav/nothing.xml").status, 404);
}

TEST_F(Actions, ResultIsOneDocumentWithValuesEscapedOnce) {
    Soap r = browse(s(), "0/Music");
    ASSERT_EQ(r.fault, 0) << r.body;
    // The envelope carries two levels; the client's parse leaves one.
    EXPECT_NE(r.body.find("Cr\xc3\xa8me &amp;amp; Br"), std::string::npos);
    EXPECT_NE(r.out["Result"].find("Cr\xc3\xa8me &amp; Br"), std::string::npos) << r.out["Result"];
    // An ampersand escaped once too often would still carry a second amp; here, after the client's
    // parse has taken one level away.
    EXPECT_EQ(r.out["Result"].find("&amp;amp;"), std::string::npos);
    std::vector<DidlObject> objects;
    std::string why;
    ASSERT_TRUE(parse_didl(r.out["Result"], &objects, &why)) << why;
    // The id carries the raw file name, accents and ampersand included, since parse_didl has
    // undone the last level of escaping. The literal is split before its final e because a hex
    // escape takes in every hex digit that follows, and e is one.
    auto cafe = std::find_if(objects.begin(), objects.end(),
                             [](const DidlObject &o) { return o.id == "0/Music/Caf\xc3\xa9 Cr\xc3\xa8me & Br\xc3\xbbl\xc3\xa9" "e.mp3"; });
    ASSERT_NE(cafe, objects.end()) << r.out["Result"];
    // A match at 0 means the title begins with the file's name; what may follow it is left open.
    EXPECT_EQ(cafe->title.find("Caf\xc3\xa9 Cr\xc3\xa8me & Br\xc3\xbbl\xc3\xa9" "e"), 0u) << cafe->title;
    ASSERT_EQ(cafe->res.size(), 1u);
    EXPECT_EQ(cafe->res[0].url.compare(0, s().base().size(), s().base()), 0) << "URLs carry the reached address";
    EXPECT_EQ(r.out["NumberReturned"], std::to_string(objects.size()));
}

TEST_F(Actions, BrowseMetadataAndChildren) {
    Soap meta = browse(s(), "0/Music", "BrowseMetadata");
    ASSERT_EQ(meta.fault, 0);
    std::vector<DidlObject> one;
    std::string why;
    ASSERT_TRUE(parse_didl(meta.out["Result"], &one, &why)) << why;
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].container);
    EXPECT_EQ(one[0].id, "0/Music");
    EXPECT_EQ(one[0].parent_id, "0");
    EXPECT_EQ(meta.out["TotalMatches"], "1");

    unsigned total = 0;
    std::vector<DidlObject> music = browse_objects(s(), "0/Music", &total);
    // The folder's own metadata and the listing of its children come from separate requests and
    // must agree on the count.
    EXPECT_EQ(one[0].child_count, static_cast<int>(total));
    EXPECT_EQ(music.size(), total);
    std::vector<DidlObject> root = browse_objects(s(), "0");
    EXPECT_EQ(ids(root), (std::vector<std::string>{"0/Empty", "0/Music", "0/Photos", "0/Videos"}));
    // A client's "-1" is the root.
    EXPECT_EQ(ids(browse_objects(s(), "-1")), ids(root));
}

TEST_F(Actions, PagingCutsTheSameListing) {
    unsigned total = 0;
    std::vector<std::string> all = ids(browse_objects(s(), "0/Photos", &total));
    // An assertion that stops the test, because the slice below reads up to all.begin() + 5. Six
    // rather than five leaves an object behind the page, so the page ends by its count and not by
    // the end of the list.
    ASSERT_GE(total, 6u);
    ASSERT_EQ(all.size(), total);
    // Start 2 and count 3 must give the entries at 2, 3 and 4 of the full listing, while
    // TotalMatches still tells the whole.
    Soap page = browse(s(), "0/Photos", "BrowseDirectChildren", 2, 3);
    ASSERT_EQ(page.fault, 0);
    std::vector<DidlObject> objects;
    std::string why;
    ASSERT_TRUE(parse_didl(page.out["Result"], &objects, &why)) << why;
    EXPECT_EQ(ids(objects), std::vector<std::string>(all.begin() + 2, all.begin() + 5));
    EXPECT_EQ(page.out["NumberReturned"], "3");
    EXPECT_EQ(page.out["TotalMatches"], std::to_string(total));
    // A start behind the end is a success with no objects, not a fault, and the total is still
    // told.
    Soap past = browse(s(), "0/Photos", "BrowseDirectChildren", total + 5, 3);
    EXPECT_EQ(past.fault, 0);
    EXPECT_EQ(past.out["NumberReturned"], "0");
    EXPECT_EQ(past.out["TotalMatches"], std::to_string(total));
    // --max-count is 500 by default: RequestedCount 0 gives everything here.
    EXPECT_EQ(browse(s(), "0/Photos").out["NumberReturned"], std::to_string(total));
}

TEST_F(Actions, RefusalsAreFaultsWithTheUpnpCode) {
    // Each case has one wrong argument or action, so the code can only come from that. The same
    // missing id gives 701 to Browse and 710 to Search, and a number must be digits to its end:
    // "12abc" is refused like "abc".
    struct Case {
        const char *action;
        Args args;
        int code;
    } cases[] = {
        {"Browse", {{"ObjectID", "0/nothing"}, {"BrowseFlag", "BrowseMetadata"}, {"Filter", "*"},
                    {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}}, 701},
        {"Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseEverything"}, {"Filter", "*"},
                    {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}}, 703},
        {"Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"},
                    {"StartingIndex", "abc"}, {"RequestedCount", "0"}, {"SortCriteria", ""}}, 402},
        {"Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"},
                    {"StartingIndex", "0"}, {"RequestedCount", "-1"}, {"SortCriteria", ""}}, 402},
        {"Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"},
                    {"StartingIndex", "0"}, {"RequestedCount", "12abc"}, {"SortCriteria", ""}}, 402},
        {"Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"},
                    {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", "+upnp:nothing"}}, 709},
        {"Search", {{"ContainerID", "0/nothing"}, {"SearchCriteria", "*"}, {"Filter", "*"},
                    {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}}, 710},
        {"Search", {{"ContainerID", "0"}, {"SearchCriteria", "dc:title zz \"x\""}, {"Filter", "*"},
                    {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}}, 708},
        {"DestroyObject", {{"ObjectID", "0/Music"}}, 401},
    };
    for (const Case &c : cases) {
        Soap r = soap(s(), "ContentDirectory", c.action, c.args);
        EXPECT_EQ(r.error, "") << c.action;
        // SOAP over HTTP sends a fault with status 500; the UPnP code is in the body.
        EXPECT_EQ(r.status, 500) << c.action;
        EXPECT_EQ(r.fault, c.code) << c.action << " " << r.body;
    }
    // The library says why in its log, which is the server's (--debug), in
    // the server's format: "HH:MM:SS.mmm debug: library: ...".
    for (const char *said : {"UPNPAV_REQ_read invalid value for RequestedCount: -1",
                             "UPNPAV_REQ_check_action_args failed, reason: browse invalid BrowseFlag"}) {
        // The two texts come from the cases above with RequestedCount -1 and with
        // BrowseEverything. The line starts at the space after the stamp, so the stamp's length
        // can be measured separately.
        std::string line = std::string(" debug: library: ") + said + "\n";
        EXPECT_TRUE(s().wait_log(line, 10000)) << said << "\n" << s().log();
        std::string log = s().log();
        size_t at = log.find(line);
        // Finds the start of the log line. On the first line of the log rfind gives npos, and
        // adding 1 wraps it to 0.
        size_t begin = log.rfind('\n', at) + 1;
        // HH:MM:SS.mmm is 12 characters: eight for the time, the dot and three digits.
        EXPECT_EQ(at - begin, 12u) << log.substr(begin, at - begin) << ": the stamp the server's own lines have";
    }
    // 7 is a valid number that names no connection, hence 706; "x" is no number at all, hence 402.
    Soap cm = soap(s(), "ConnectionManager", "GetCurrentConnectionInfo", {{"ConnectionID", "7"}});
    EXPECT_EQ(cm.fault, 706);
    cm = soap(s(), "ConnectionManager", "GetCurrentConnectionInfo", {{"ConnectionID", "x"}});
    EXPECT_EQ(cm.fault, 402);
    EXPECT_EQ(soap(s(), "ConnectionManager", "PrepareForConnection", {}).fault, 401);
}

TEST_F(Actions, MalformedAndOversizedRequestsDoNotHurt) {
    const char *bodies[] = {
        "this is not xml",
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>",
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>&bogus;</ObjectID>"
        "</u:Browse></s:Body></s:Envelope>",
    };
    for (const char *body : bodies) {
        // Sent as plain HTTP with a body written by hand, so that the broken XML reaches the
        // server as it stands: no XML, an envelope cut off, and an entity that is not defined.
        Http h = http("POST", s().base() + "/upnpav/control/ContentDirectory",
                      {"Content-Type: text/xml", "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\""},
                      body);
        EXPECT_NE(h.status, 200) << body;
    }
    // 204,800 characters in XML that is well formed but no SOAP envelope. Only the lack of a 200
    // is checked, not which rule refuses it.
    std::string big(200 * 1024, 'a');
    Http h = http("POST", s().base() + "/upnpav/control/ContentDirectory",
                  {"Content-Type: text/xml", "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\""},
                  "<?xml version=\"1.0\"?><x>" + big + "</x>");
    EXPECT_NE(h.status, 200);
    // Criteria nested as deep as the request size allows.
    Soap deep = soap(s(), "ContentDirectory", "Search",
                     {{"ContainerID", "0"},
                      {"SearchCriteria", std::string(30000, '(') + "dc:title = \"a\"" + std::string(30000, ')')},
                      {"Filter", "*"}, {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}});
    // The criteria are 60,014 characters: 30,000 brackets on each side of a comparison of 14. Code
    // 708 shows that the nesting was refused as bad criteria, where unbounded recursion could use
    // up the stack.
    EXPECT_EQ(deep.fault, 708) << deep.error;
    // A crash would show here, since the checks on the malformed bodies are also met by a request
    // that gets no 200 for want of a server.
    EXPECT_EQ(browse(s(), "0").fault, 0) << "the server still answers";
}

TEST_F(Actions, SearchAndSort) {
    Args args = {{"ContainerID", "0"},
                 {"SearchCriteria", "upnp:class derivedfrom \"object.item.audioItem\""},
                 {"Filter", "*"},
                 {"StartingIndex", "0"},
                 {"RequestedCount", "2"},
                 {"SortCriteria", "+dc:title"}};
    Soap r = soap(s(), "ContentDirectory", "Search", args);
    ASSERT_EQ(r.fault, 0) << r.body;
    // TotalMatches counts every match, 5, though RequestedCount limits the answer to 2.
    EXPECT_EQ(r.out["TotalMatches"], "5");
    EXPECT_EQ(r.out["NumberReturned"], "2");
    std::vector<DidlObject> objects;
    std::string why;
    ASSERT_TRUE(parse_didl(r.out["Result"], &objects, &why)) << why;
    // The criteria name audioItem and the objects are of a class below it, so derivedfrom has to
    // match descendants too.
    for (const DidlObject &o : objects) EXPECT_EQ(o.upnp_class, "object.item.audioItem.musicTrack");

    Soap sorted = browse(s(), "0/Photos", "BrowseDirectChildren", 0, 0, {{"SortCriteria", "-dc:title"}});
    ASSERT_EQ(sorted.fault, 0);
    // The vector still holds the tracks of the search; they must not mix with the pictures.
    objects.clear();
    ASSERT_TRUE(parse_didl(sorted.out["Result"], &objects, &why)) << why;
    std::vector<std::string> titles;
    // Folders are left out, so where the server puts them among the pictures is not checked here.
    for (const DidlObject &o : objects)
        if (!o.container) titles.push_back(o.title);
    // An empty list or one with a single title counts as sorted, so the order check needs several
    // to mean anything.
    ASSERT_GE(titles.size(), 5u);
    // Read backwards, a descending list ascends, so the reverse iterators go with a plain "less"
    // comparison. Titles that are equal but for case may stand in either order.
    EXPECT_TRUE(std::is_sorted(titles.rbegin(), titles.rend(),
                               [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }))
        << "descending by title";

    // A key repeated thousands of times sorts as the key once.
    std::string repeated = "-dc:title";
    // The first key descends and the 3,000 after it ascend. The result must equal that of
    // "-dc:title" alone, so the first mention of a key decides its direction and later ones change
    // nothing.
    for (int i = 0; i < 3000; ++i) repeated += ",+dc:title";
    Soap again = browse(s(), "0/Photos", "BrowseDirectChildren", 0, 0, {{"SortCriteria", repeated}});
    ASSERT_EQ(again.fault, 0) << again.body;
    EXPECT_EQ(again.out["NumberReturned"], sorted.out["NumberReturned"]);
    EXPECT_EQ(again.out["Result"], sorted.out["Result"]);
}

TEST_F(Actions, CapabilitiesAndTheOtherServices) {
    Soap caps = soap(s(), "ContentDirectory", "GetSortCapabilities", {});
    EXPECT_NE(caps.out["SortCaps"].find("dc:title"), std::string::npos);
    EXPECT_NE(caps.out["SortCaps"].find("upnp:originalTrackNumber"), std::string::npos);
    caps = soap(s(), "ContentDirectory", "GetSearchCapabilities", {});
    EXPECT_NE(caps.out["SearchCaps"].find("upnp:class"), std::string::npos);
    Soap id = soap(s(), "ContentDirectory", "GetSystemUpdateID", {});
    // Only the form is checked, because the id's value depends on what the server has indexed so
    // far.
    EXPECT_TRUE(all_digits(id.out["Id"])) << id.body;

    Soap info = soap(s(), "ConnectionManager", "GetProtocolInfo", {});
    ASSERT_EQ(info.fault, 0);
    for (const char *want : {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;", "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;",
                             "http-get:*:audio/flac:", "http-get:*:video/mp4:"})
        EXPECT_NE(info.out["Source"].find(want), std::string::npos) << want << " in " << info.out["Source"];
    EXPECT_EQ(info.out["Sink"], "");
    // Connection 0 is the only one listed, which is why asking for 7 is refused with 706 in the
    // test of refusals.
    EXPECT_EQ(soap(s(), "ConnectionManager", "GetCurrentConnectionIDs", {}).out["ConnectionIDs"], "0");
    Soap conn = soap(s(), "ConnectionManager", "GetCurrentConnectionInfo", {{"ConnectionID", "0"}});
    EXPECT_EQ(conn.out["Status"], "OK");
    EXPECT_EQ(conn.out["Direction"], "Output");

    for (const char *a : {"IsAuthorized", "IsValidated"})
        EXPECT_EQ(soap(s(), "X_MS_MediaReceiverRegistrar", a, {{"DeviceID", ""}}).out["Result"], "1") << a;
    Soap reg = soap(s(), "X_MS_MediaReceiverRegistrar", "RegisterDevice", {{"RegistrationReqMsg", "abc"}});
    EXPECT_EQ(reg.fault, 0);
    // Counts the key instead of reading it, since operator[] would create a missing entry and hide
    // that the answer lacks it.
    EXPECT_EQ(reg.out.count("RegistrationRespMsg"), 1u);
}

// Runs last in this file (gtest keeps the order): every answer above left
// the allocator as it found it.
TEST_F(Actions, ZzAllocatorCountsStayExactPerRequest) {
    // Sends no request itself: it reads the log the suite's shared server has written so far, and
    // so depends on the tests before it having run.
    std::string log = server_->log();
    unsigned requests = 0, grown = 0;
    // Each line gives the allocator's count before and after one request. A step from 0 to 1 goes
    // to grown; any other difference, such as 3 to 4, fails and prints the line.
    for (const SlabLine &l : slab_lines(log, {"Browse", "Search", "GET "})) {
        ++requests;
        // The library's URL escaper keeps one buffer for good: once.
        if (l.after == l.before + 1 && l.before == 0) ++grown;
        else EXPECT_EQ(l.after, l.before) << l.line;
    }
    // Without this the loop would pass on a log with no matching lines.
    EXPECT_GE(requests, 10u);
    // The step from 0 to 1 is allowed a single time; a second would mean the buffer was given back
    // and taken again.
    EXPECT_LE(grown, 1u);
}

}  // namespace
