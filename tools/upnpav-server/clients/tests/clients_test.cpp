// The client table and matcher: real clients' headers against the shipped
// table, the user's pins, the memory by address, and the readers' errors.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "client_kinds.h"

using namespace server::clients;

namespace {

// The MAC lookups read this fixture instead of the machine's own ARP table, so their results do
// not depend on the network the tests run in. The build has to define UPNPAV_CLIENTS_FIXTURES as a
// string literal.
const std::string kArp = std::string(UPNPAV_CLIENTS_FIXTURES) + "/arp";

// Returns a fresh table by value, so a test may parse more text into its copy without touching
// another test. The check is EXPECT and not ASSERT because ASSERT returns without a value and
// would not compile in a function that returns one; after a failed load the caller still goes on.
ClientTable shipped() {
    ClientTable t;
    std::string error;
    EXPECT_TRUE(load_client_table("", &t, &error)) << error;
    return t;
}

// Sets one header and leaves the other three empty, so whatever kind comes back was decided by
// that header alone. The two helpers below do the same for theirs.
ClientHeaders ua(const std::string &text) {
    ClientHeaders h;
    h.user_agent = text;
    return h;
}

ClientHeaders client_info(const std::string &text) {
    ClientHeaders h;
    h.client_info = text;
    return h;
}

ClientHeaders friendly(const std::string &text) {
    ClientHeaders h;
    h.friendly_name = text;
    return h;
}

// One row: the headers to send, and the id and flags expected back. The flags are compared as one
// string, so they must be written in the bit order of Quirk, with single blanks: "force-sort
// caption-res" (bits 1 and 2) passes, the reverse does not.
struct Case {
    const char *what;
    ClientHeaders headers;
    const char *kind;
    const char *flags;
};

}  // namespace

// Headers as the clients send them (from the peers' client tables and
// published captures), the kind they must get and its flags.
TEST(ClientTable, RealClientsGetTheirKind) {
    // Several rows share text and still part ways, which ties down how narrow the rules are and in
    // which order they stand. "SEC_HHP_[TV]" leads to samsung-tizen with UE65JU7000 but to
    // samsung-tv with UE40D7000, and a BRAVIA is the old kind with mv 1.7 and the newer one with
    // mv 3.0. A new kind with a wide rule can therefore break rows that have nothing to do with
    // it.
    const Case cases[] = {
        {"Samsung AllShare on a PC", ua("DLNADOC/1.50 SEC_HHP_[PC]LPC001/1.0  MS-DeviceCaps/1024"), "samsung-pc", ""},
        {"Samsung BD-D5100", ua("DLNADOC/1.50 SEC_HHP_BD-D5100/1.0"), "samsung-bd",
         "caption-res caption-samsung sec-namespace"},
        {"Samsung JU7000 (Tizen)", ua("DLNADOC/1.50 SEC_HHP_[TV] UE65JU7000/1.0 UPnP/1.0"), "samsung-tizen",
         "caption-res caption-samsung sec-namespace samsung-features"},
        {"Samsung Q7 (Tizen)", ua("DLNADOC/1.50 SEC_HHP_[TV] Samsung Q7 Series (49)/1.0"), "samsung-tizen",
         "caption-res caption-samsung sec-namespace samsung-features"},
        {"Samsung KS9810 (Tizen)", ua("DLNADOC/1.50 SEC_HHP_[TV] UE88KS9810/1.0 UPnP/1.0"), "samsung-tizen",
         "caption-res caption-samsung sec-namespace samsung-features"},
        {"Samsung D7000", ua("DLNADOC/1.50 SEC_HHP_[TV]UE40D7000/1.0"), "samsung-tv",
         "caption-res caption-samsung sec-namespace samsung-features"},
        {"Samsung E series", ua("DLNADOC/1.50 SEC_HHP_ Family TV/1.0"), "samsung-tv",
         "caption-res caption-samsung sec-namespace samsung-features"},
        {"Samsung ES6100", ua("SEC_HHP_[TV]UN55ES6100/1.0 DLNADOC/1.50"), "samsung-tv",
         "caption-res caption-samsung sec-namespace samsung-features"},
        {"LG webOS", ua("Linux/3.10.19-32.afro.4 UPnP/1.0 LGE WebOS TV LGE_DLNA_SDK/1.6.0/04.30.13 DLNADOC/1.50"),
         "lg-webos", "caption-res"},
        {"LG NetCast 1.6", ua("Linux/2.6.35 UPnP/1.0 DLNADOC/1.50 INTEL_NMPR/2.0 LGE_DLNA_SDK/1.6.0"), "lg-netcast",
         "caption-res"},
        {"LG NetCast 1.5", ua("Linux/2.6.31-1.0 UPnP/1.0 DLNADOC/1.50 INTEL_NMPR/2.0 LGE_DLNA_SDK/1.5.0"),
         "lg-netcast", "caption-res"},
        {"Bravia EX503, mv 1.7",
         client_info("av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA KDL-40EX503\"; mv=\"1.7\";"), "sony-bravia-old",
         ""},
        {"Sony Internet TV, mv 0.1",
         client_info("av=5.0; hn=\"\"; cn=\"Sony Corporation\"; mn=\"INTERNET TV NSX-40GT 1\"; mv=\"0.1\";"),
         "sony-bravia-old", ""},
        {"Bravia X80J, mv 3.0",
         client_info("av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA KD-50X80J\"; mv=\"3.0\";"), "sony-bravia", ""},
        {"Bravia XR, mv 3.0",
         client_info("av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA XR-55X90K\"; mv=\"3.0\";"), "sony-bravia", ""},
        {"PS3 by user agent", ua("PLAYSTATION 3"), "sony-ps3", ""},
        {"PS3 by client info",
         client_info("av=5.0; cn=\"Sony Computer Entertainment Inc.\"; mn=\"PLAYSTATION 3\"; mv=\"1.0\";"), "sony-ps3",
         ""},
        {"PS4 application", ua("PS4Application libhttp/1.000 (PS4) libhttp/2.51 (PlayStation 4)"), "sony-ps4", ""},
        {"PS4 media", ua("libhttp/2.51 (PlayStation 4)"), "sony-ps4", ""},
        {"Panasonic Viera", ua("Panasonic MIL DLNA CP UPnP/1.0 DLNADOC/1.50"), "panasonic", "force-sort"},
        {"NetFront Living Connect", ua("IPI/1.0 UPnP/1.0 DLNADOC/1.50"), "netfront", "force-sort caption-res"},
        {"Philips TV", ua("Windows2000/0.0 UPnP/1.0 PhilipsIntelSDK/1.4 DLNADOC/1.50"), "philips", "caption-res"},
        {"Philips Streamium", ua("Streamium/1.0"), "philips", "caption-res"},
        {"Xbox 360", ua("Xbox/2.0.8955.0 UPnP/1.0 Xbox/2.0.8955.0"), "xbox360", "xbox-ids wmc-model"},
        {"Xbox 360 (Xenon)", ua("Xenon"), "xbox360", "xbox-ids wmc-model"},
        {"Xbox One by friendly name", friendly("XboxOne"), "xbox-one", ""},
        {"Xbox One system", friendly("Xbox-SystemOS"), "xbox-one", ""},
        {"Xbox One media", ua("NSPlayer/12.00.9600.16411 WMFSDK/12.00.9600.16411"), "xbox-one", ""},
        {"Windows Media Player 12 (7)",
         ua("Microsoft-Windows/6.1 UPnP/1.0 Windows-Media-Player-DMS/12.0.7601.17514 DLNADOC/1.50"), "wmp",
         "wmc-model"},
        {"Windows Media Player 12 (10)", ua("Microsoft-Windows/10.0 UPnP/1.0 Windows-Media-Player/12.0.10011.16384"),
         "wmp", "wmc-model"},
        {"Windows Explorer", ua("Microsoft-Windows/6.2 UPnP/1.0 Microsoft-DLNA DLNADOC/1.50"), "windows", ""},
        {"Kodi", ua("UPnP/1.0 DLNADOC/1.50 Kodi"), "kodi", "caption-res"},
        {"Kodi 20 browsing (its UPnP stack)", ua("UPnP/1.0 DLNADOC/1.50 Platinum/1.0.5.13"), "kodi", "caption-res"},
        {"XBMC", ua("XBMC/10.0 r35648 (Mac OS X; 11.2.0 x86_64; http://www.xbmc.org)"), "kodi", "caption-res"},
        {"VLC playback", ua("VLC/3.0.19 LibVLC/3.0.19"), "vlc", ""},
        {"BubbleUPnP browsing", ua("Android/8.0.0 UPnP/1.0 BubbleUPnP/3.4.4"), "bubbleupnp", "caption-res"},
        {"BubbleUPnP media", ua("BubbleUPnP UPnP/1.1"), "bubbleupnp", "caption-res"},
        {"foobar2000", ua("foobar2000/1.6.16 UPnP/1.0"), "foobar2000", ""},
        {"Roku DVP", ua("Roku/DVP-10.5"), "roku", "force-sort"},
        {"Roku NSP 8", ua("Roku/DVP-8.0 (308.00E04156A)"), "roku", "force-sort"},
        {"Bose SoundTouch", ua("Allegro-Software-WebClient/5.40b1 DLNADOC/1.50"), "bose", "strict-xml"},
        {"Denon receiver", ua("bridgeCo-DMP/3.0 DLNADOC/1.50"), "denon", "strict-xml"},
        {"Marantz DMP", friendly("marantz DMP"), "marantz", "strict-xml"},
        {"Yamaha receiver", friendly("Yamaha RX-V683"), "yamaha", "ascii strict-xml"},
        // Near misses: too generic, or another product of the same stack.
        {"plain DLNA", ua("UPnP/1.0 DLNADOC/1.50"), "generic", ""},
        {"a libupnp control point (VLC's browsing too)",
         ua("Linux/6.1.0, UPnP/1.0, Portable SDK for UPnP devices/1.14.13"), "generic", ""},
        {"Philips Aurea on Bose's web client", ua("Allegro-Software-WebClient/4.61 DLNADOC/1.00"), "generic", ""},
        {"Sony without a model we know", client_info("av=5.0; cn=\"Sony Corporation\"; mn=\"UBP-X800M2\"; mv=\"2.0\";"),
         "generic", ""},
        {"letter case counts", ua("sec_hhp_[tv]ue40d7000/1.0"), "generic", ""},
        {"nothing at all", ClientHeaders(), "generic", ""},
    };
    ClientTable table = shipped();
    for (const auto &c : cases) {
        // A client that no rule fits gives null, not the generic kind, so the fallback is made
        // here. The near misses at the end of the list depend on it.
        const ClientKind *k = table.match(c.headers);
        const ClientKind &got = k != nullptr ? *k : table.generic();
        // EXPECT lets the loop go on after a mismatch, so one run shows every row that a change to
        // the table has moved; c.what tells which row it was.
        EXPECT_EQ(got.id, c.kind) << c.what;
        EXPECT_EQ(quirk_names(got.quirks), c.flags) << c.what;
    }
}

TEST(ClientTable, ShippedTableHasEveryKindTheServerNames) {
    ClientTable table = shipped();
    // Each id here must stay in the shipped table, so renaming or dropping one fails the test. A
    // kind added to the table is not noticed until its id is added here too.
    for (const char *id : {"samsung-pc", "samsung-bd", "samsung-tizen", "samsung-tv", "lg-webos", "lg-netcast",
                           "sony-bravia-old", "sony-bravia", "sony-ps3", "sony-ps4", "panasonic", "netfront",
                           "philips", "xbox360", "xbox-one", "wmp", "windows", "kodi", "vlc", "bubbleupnp",
                           "foobar2000", "roku", "bose", "denon", "marantz", "yamaha"}) {
        const ClientKind *k = table.find(id);
        // ASSERT, because the next lines dereference k.
        ASSERT_NE(k, nullptr) << id;
        EXPECT_FALSE(k->rules.empty()) << id;
        // A kind without a name line gets its id as its name, so equal strings mean that the line
        // was left out.
        EXPECT_NE(k->name, k->id) << id << " has no name";
    }
    EXPECT_EQ(table.generic().id, "generic");
    // Compares addresses, not contents: generic() has to be the last element itself, since
    // matching runs in table order and the fallback belongs behind all the rest.
    EXPECT_EQ(&table.kinds().back(), &table.generic());
}

// The PC application must match before the TV kinds, whose rule is wider,
// and must carry none of the TV's Samsung answers.
TEST(ClientTable, SamsungPcApplicationIsNoTv) {
    ClientTable table = shipped();
    const ClientKind *pc = table.match(ua("DLNADOC/1.50 SEC_HHP_[PC]LPC001/1.0  MS-DeviceCaps/1024"));
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->id, "samsung-pc");
    EXPECT_FALSE(pc->has(kSamsungFeatures));
    EXPECT_FALSE(pc->has(kSecNamespace));
    EXPECT_FALSE(pc->has(kCaptionSamsung));
    // The TV rule alone would take it.
    EXPECT_TRUE(table.find("samsung-tv")->matches(ua("DLNADOC/1.50 SEC_HHP_[PC]LPC001/1.0  MS-DeviceCaps/1024")));
    // Both positions start at 0, so an id that is not found looks like the first place. A missing
    // samsung-tv then fails the comparison below, as nothing is less than 0; a missing samsung-pc
    // would pass it, but the ASSERT on pc has already ruled that out.
    size_t pc_at = 0, tv_at = 0;
    for (size_t i = 0; i < table.kinds().size(); ++i) {
        if (table.kinds()[i].id == "samsung-pc") pc_at = i;
        if (table.kinds()[i].id == "samsung-tv") tv_at = i;
    }
    EXPECT_LT(pc_at, tv_at);
}

TEST(ClientTable, MimeOverridesByExtension) {
    ClientTable table = shipped();
    // The second argument is the server's own type, given back when the kind has no override for
    // the extension. Here the override has to win over it.
    EXPECT_EQ(table.find("xbox360")->mime_for("avi", "video/x-msvideo"), "video/avi");
    EXPECT_EQ(table.find("sony-ps3")->mime_for("avi", "video/x-msvideo"), "video/divx");
    EXPECT_EQ(table.find("samsung-tizen")->mime_for("mkv", "video/x-matroska"), "video/x-mkv");
    EXPECT_EQ(table.find("roku")->mime_for("wav", "audio/x-wav"), "audio/wav");
    // No override for mp4, so the caller's own type comes back. mime_for returns a reference,
    // which may then refer to this temporary argument: use the result within the same expression
    // or copy it.
    EXPECT_EQ(table.find("xbox360")->mime_for("mp4", "video/mp4"), "video/mp4");
    EXPECT_EQ(table.generic().mime_for("avi", "video/x-msvideo"), "video/x-msvideo");
}

// The headers the library reads itself stay out of the table: no kind may
// stand in for the Xbox rule, the Sony rule or the LG duration.
TEST(ClientTable, LibraryRulesAreNoFlags) {
    ClientTable table = shipped();
    // The old Sony kind exists for its name only. A flag added to it would come on top of what the
    // library already does for these sets from X-AV-Client-Info.
    EXPECT_EQ(table.find("sony-bravia-old")->quirks, 0u);
    EXPECT_EQ(table.find("sony-bravia")->quirks, table.find("sony-bravia-old")->quirks);
    EXPECT_FALSE(table.find("lg-netcast")->has(kNoDlna));
    // No shipped kind may switch DLNA off, the generic one included. A user's table still may, as
    // the next test does with [generic].
    for (const auto &k : table.kinds()) EXPECT_FALSE(k.has(kNoDlna)) << k.id;
}

TEST(ClientTable, UserTableOverridesAndExtends) {
    ClientTable table = shipped();
    size_t before = table.kinds().size();
    std::string error;
    // Three cases in one text: samsung-tv is known and gets replaced, my-box is new, and generic
    // is replaced but must keep its place at the end.
    ASSERT_TRUE(table.parse("[samsung-tv]\n"
                            "name = My old Samsung\n"
                            "match = ua \"SEC_HHP_\"\n"
                            "flags = force-sort\n"
                            "\n"
                            "[my-box]\n"
                            "match = ua \"DLNADOC/1.50\" and ua \"MyBox\"\n"
                            "max-page = 50\n"
                            "[generic]\n"
                            "flags = no-dlna\n",
                            "user.table", &error))
        << error;
    // Only my-box adds an entry; the two replaced kinds leave the count alone.
    EXPECT_EQ(table.kinds().size(), before + 1);
    const ClientKind *tv = table.match(ua("DLNADOC/1.50 SEC_HHP_[TV]UE40D7000/1.0"));
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(tv->name, "My old Samsung");
    // The new definition replaces the whole kind and is not merged into it: the shipped
    // caption-res, caption-samsung, sec-namespace and samsung-features are gone.
    EXPECT_EQ(quirk_names(tv->quirks), "force-sort");
    // The place recorded is the line of the [kind-id] header, here the first line of the text, and
    // it moves to the user's source along with the replacement.
    EXPECT_EQ(tv->where, "user.table:1");
    // Replaced where it stood: the PC application still comes first.
    EXPECT_EQ(table.match(ua("SEC_HHP_[PC]LPC001/1.0"))->id, "samsung-pc");
    // A new kind goes above the shipped ones, both conditions needed.
    const ClientKind *box = table.match(ua("UPnP/1.0 DLNADOC/1.50 MyBox/2"));
    // box points into the table's vector, so it holds only until the next parse.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->id, "my-box");
    // There is no name line in [my-box], so the id serves as the name.
    EXPECT_EQ(box->name, "my-box");
    EXPECT_EQ(box->max_page, 50u);
    EXPECT_EQ(&table.kinds().front(), box);
    // This text has "MyBox" but not "DLNADOC/1.50", so one half of the "and" fails. The null also
    // shows that match does not give out the generic kind, even though the user has just redefined
    // it.
    EXPECT_EQ(table.match(ua("MyBox/2")), nullptr);
    EXPECT_TRUE(table.generic().has(kNoDlna));
    EXPECT_EQ(&table.kinds().back(), &table.generic());
}

TEST(ClientTable, QuotedTextsAndComments) {
    ClientTable table;
    std::string error;
    // With the C++ escapes taken off, the first rule reads "say \"hi\" # not a comment" and the
    // second "back\\slash". The reader then removes its own escapes, leaving say "hi" # not a
    // comment and back\slash. A '#' starts a comment only outside the quotes.
    ASSERT_TRUE(table.parse("[a]  # kind a\n"
                            "match = ua \"say \\\"hi\\\" # not a comment\"   # a comment\n"
                            "match = ua \"back\\\\slash\"\n",
                            "t", &error))
        << error;
    EXPECT_NE(table.match(ua("they say \"hi\" # not a comment")), nullptr);
    EXPECT_NE(table.match(ua("back\\slash")), nullptr);
    // The quote marks are part of the text to be found, so the same words without them do not
    // match.
    EXPECT_EQ(table.match(ua("say hi")), nullptr);
}

// Every fault names its line, and the table stays as it was.
TEST(ClientTable, BadLinesAreReportedWithTheirLine) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"[a]\n# a comment\n\nflags = caption-res xbox-idz\n", "t:4: unknown flag 'xbox-idz'"},
        {"[a]\ncolour = red\n", "t:2: unknown key 'colour' (name, match, flags, mime, max-page)"},
        {"name = x\n", "t:1: 'name' before the first [kind-id]"},
        {"[A b]\n", "t:1: 'A b' is no kind id (a-z, 0-9 and '-')"},
        {"[a\n", "t:1: a kind starts with [kind-id]"},
        {"[a]\n[b]\n[a]\n", "t:3: kind 'a' is defined twice"},
        {"[a]\nmatch = ua SEC_HHP_\n", "t:2: the text after 'ua' must be quoted"},
        {"[a]\nmatch = agent \"x\"\n", "t:2: unknown header 'agent' (ua, client-info, friendly-name, device-id)"},
        {"[a]\nmatch = ua \"x\n", "t:2: the quoted text is not closed"},
        {"[a]\nmatch = ua \"x\" or ua \"y\"\n", "t:2: conditions are joined by 'and'"},
        {"[a]\nmatch = ua \"\"\n", "t:2: a match text is 1 to 256 bytes"},
        {"[a]\nmatch = ua \"a\\nb\"\n", "t:2: only \\\" and \\\\ escape inside quotes"},
        {"[a]\nmax-page = 0\n", "t:2: max-page is a count from 1 to 999999"},
        {"[a]\nmime = AVI=video/avi\n",
         "t:2: a MIME override is ext=type/subtype (the extension in lower case), not 'AVI=video/avi'"},
        {"[a]\nmime = avi=video/avi avi=video/divx\n", "t:2: extension 'avi' is given twice"},
        {"[generic]\nmatch = ua \"x\"\n", "t:2: the generic kind is what nothing matches: it takes no rule"},
        {"[a]\njust words\n", "t:2: not a key = value line"},
    };
    for (const auto &c : cases) {
        // A new table for each text, so that nothing a faulty parse left behind can hide or cause
        // a failure in the next one.
        ClientTable table = shipped();
        size_t size = table.kinds().size();
        std::string error;
        EXPECT_FALSE(table.parse(c.text, "t", &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(table.kinds().size(), size);
        // Most of the texts open a valid [a] before the faulty line. A parser that stored kinds
        // while reading would leave "a" in the table, so the new kinds may be taken over only once
        // the whole text has been understood.
        EXPECT_EQ(table.find("a"), nullptr);
    }
}

TEST(ClientTable, UserTableFileIsReadAfterTheShippedOne) {
    std::string path = ::testing::TempDir() + "clients_user.table";
    {
        // The inner block closes the stream, which writes the text out before load_client_table
        // opens the same path.
        std::ofstream out(path);
        out << "[xbox360]\nmatch = ua \"Xbox/\"\nflags = xbox-ids\n\n[mine]\nflags = bogus\n";
    }
    ClientTable table;
    std::string error;
    EXPECT_FALSE(load_client_table(path, &table, &error));
    EXPECT_EQ(error, path + ":6: unknown flag 'bogus'");
    // A path that was given but cannot be read is an error and not an empty table; the message has
    // no line number, since no line was read.
    EXPECT_FALSE(load_client_table(path + ".missing", &table, &error));
    EXPECT_EQ(error, "cannot read the client table " + path + ".missing");
    {
        // Opening the path again truncates the file, so the faulty [mine] is gone and only the
        // good kind is left.
        std::ofstream out(path);
        out << "[xbox360]\nmatch = ua \"Xbox/\"\nflags = xbox-ids\n";
    }
    ASSERT_TRUE(load_client_table(path, &table, &error)) << error;
    // The shipped kind has "xbox-ids wmc-model"; the user's definition does not repeat wmc-model,
    // so it is lost.
    EXPECT_EQ(quirk_names(table.find("xbox360")->quirks), "xbox-ids");
    // rfind with position 0 looks only at the start, so this tests for a prefix. Kinds the user's
    // file does not mention still point to the shipped table.
    EXPECT_EQ(table.find("samsung-pc")->where.rfind("clients.table:", 0), 0u);
    std::remove(path.c_str());
}

TEST(ClientPins, SyntaxAndErrors) {
    ClientPin pin;
    std::string error;
    ASSERT_TRUE(parse_client_pin("192.168.1.20,samsung-tizen", &pin, &error)) << error;
    EXPECT_EQ(pin.ip, "192.168.1.20");
    EXPECT_EQ(pin.mac, "");
    EXPECT_EQ(pin.kind, "samsung-tizen");
    // Blanks around either part are dropped and the MAC is turned to lower case.
    ASSERT_TRUE(parse_client_pin(" AA:bb:CC:dd:EE:ff , xbox360 ", &pin, &error)) << error;
    EXPECT_EQ(pin.mac, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(pin.ip, "");

    ClientKinds kinds(shipped());
    // These go through add_pin and not parse_client_pin because the last one is well formed:
    // xbox-360 is a valid id that the table does not have, and only add_pin has a table to look it
    // up in. It also puts the place the user wrote the pin before the reason.
    const struct {
        const char *value;
        const char *error;
    } bad[] = {
        {"192.168.1.20", "server.conf:7: '192.168.1.20' is not ADDRESS,KIND"},
        {"192.168.1.256,xbox360",
         "server.conf:7: '192.168.1.256' is neither an IPv4 address nor a MAC address (aa:bb:cc:dd:ee:ff)"},
        {"aa-bb-cc-dd-ee-ff,xbox360",
         "server.conf:7: 'aa-bb-cc-dd-ee-ff' is neither an IPv4 address nor a MAC address (aa:bb:cc:dd:ee:ff)"},
        {"192.168.1.20,Xbox360", "server.conf:7: 'Xbox360' is no kind id"},
        {"192.168.1.20,xbox-360", "server.conf:7: no client kind 'xbox-360' in the table"},
    };
    for (const auto &b : bad) {
        EXPECT_FALSE(kinds.add_pin(b.value, "server.conf:7", &error)) << b.value;
        EXPECT_EQ(error, b.error);
    }
}

// Pins win over what the client says, and an address pin over a MAC pin.
TEST(ClientPins, WinOverHeaders) {
    ClientKinds::Options o;
    o.arp_path = kArp;
    ClientKinds kinds(shipped(), o);
    std::string error;
    // By the fixture, .22 has the MAC 00:11:22:33:44:55, which is pinned to kodi two lines further
    // down. The address pin has to win, so .22 must come out as xbox360.
    ASSERT_TRUE(kinds.add_pin("192.168.1.22,xbox360", "a:1", &error)) << error;
    ASSERT_TRUE(kinds.add_pin("aa:bb:cc:dd:ee:ff,samsung-tizen", "a:2", &error)) << error;
    ASSERT_TRUE(kinds.add_pin("00:11:22:33:44:55,kodi", "a:3", &error)) << error;
    // No answer below is kodi, so this pin must stay without effect.
    ASSERT_TRUE(kinds.add_pin("66:77:88:99:aa:bb,kodi", "a:4", &error)) << error;

    Found found;
    // These headers alone would give vlc, so any other answer can only come from a pin.
    const ClientHeaders vlc = ua("VLC/3.0.19 LibVLC/3.0.19");
    EXPECT_EQ(kinds.classify(vlc, "192.168.1.20", &found).id, "samsung-tizen");
    EXPECT_EQ(found, Found::kPinnedMac);
    EXPECT_EQ(kinds.classify(vlc, "192.168.1.22", &found).id, "xbox360");
    EXPECT_EQ(found, Found::kPinnedAddress);
    // The ARP table is still asking for .21 and .23: no MAC, the headers decide.
    EXPECT_EQ(kinds.classify(vlc, "192.168.1.21", &found).id, "vlc");
    EXPECT_EQ(found, Found::kHeaders);
    EXPECT_EQ(kinds.classify(vlc, "192.168.1.23", &found).id, "vlc");
    // A pin needs nothing from the client: with no headers at all the answer is the same.
    EXPECT_EQ(kinds.classify(ClientHeaders(), "192.168.1.20", &found).id, "samsung-tizen");
    EXPECT_EQ(found, Found::kPinnedMac);

    std::vector<SeenClient> seen = kinds.recent();
    // Five calls came from four addresses, and there is one entry per address. The list runs from
    // the most recently used, so .20, asked for again last, stands first.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].address, "192.168.1.20");
    EXPECT_EQ(seen[0].mac, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(seen[0].kind, "samsung-tizen");
}

TEST(ClientArp, MacFromTheKernelsTable) {
    EXPECT_EQ(mac_from_arp(kArp, "192.168.1.20"), "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(mac_from_arp(kArp, "192.168.1.22"), "00:11:22:33:44:55");
    EXPECT_EQ(mac_from_arp(kArp, "192.168.1.21"), "");  // incomplete
    EXPECT_EQ(mac_from_arp(kArp, "192.168.1.23"), "");  // incomplete, stale address
    EXPECT_EQ(mac_from_arp(kArp, "192.168.1.2"), "");   // a prefix of .20 is no match
    // A table that cannot be read gives the same empty answer as an address that is not in it, so
    // callers have one case to handle: no MAC known.
    EXPECT_EQ(mac_from_arp(kArp + ".missing", "192.168.1.20"), "");
}

// A TV sends its user agent with SOAP and often nothing, or something else,
// with the media GET that follows.
TEST(ClientMemory, MediaRequestsGetTheKindOfTheirAddress) {
    ClientKinds kinds(shipped());
    Found found;
    // The address is new and the headers say nothing, so neither the table nor the memory can
    // help. This answer must not stick: the next call from the same address names its kind.
    EXPECT_EQ(kinds.classify(ClientHeaders(), "10.0.0.5", &found).id, "generic");
    EXPECT_EQ(found, Found::kGeneric);
    EXPECT_EQ(kinds.classify(ua("DLNADOC/1.50 SEC_HHP_[TV] UE65JU7000/1.0 UPnP/1.0"), "10.0.0.5", &found).id,
              "samsung-tizen");
    EXPECT_EQ(found, Found::kHeaders);
    EXPECT_EQ(kinds.classify(ClientHeaders(), "10.0.0.5", &found).id, "samsung-tizen");
    EXPECT_EQ(found, Found::kRemembered);
    // This user agent is not empty, but no rule fits it. It must not push the address back to
    // generic, so the remembered kind is used whenever the headers match nothing.
    EXPECT_EQ(kinds.classify(ua("Samsung Media Player"), "10.0.0.5", &found).id, "samsung-tizen");
    EXPECT_EQ(found, Found::kRemembered);
    // Another address is another client.
    EXPECT_EQ(kinds.classify(ClientHeaders(), "10.0.0.6").id, "generic");
    // A client that says who it is now is that.
    EXPECT_EQ(kinds.classify(ua("UPnP/1.0 DLNADOC/1.50 Kodi"), "10.0.0.5", &found).id, "kodi");

    ClientHeaders xbox = ua("Xbox/2.0.8955.0 UPnP/1.0 Xbox/2.0.8955.0");
    const ClientKind &k = kinds.classify(xbox, "10.0.0.7", &found);
    EXPECT_EQ(describe("10.0.0.7", xbox, k, found),
              "client 10.0.0.7 user agent \"Xbox/2.0.8955.0 UPnP/1.0 Xbox/2.0.8955.0\": xbox360 (by its headers), "
              "xbox-ids wmc-model");

    std::vector<SeenClient> seen = kinds.recent();
    ASSERT_EQ(seen.size(), 3u);
    seen.erase(seen.begin());
    EXPECT_EQ(seen[0].address, "10.0.0.5");
    EXPECT_EQ(seen[0].kind, "kodi");
    EXPECT_EQ(seen[0].user_agent, "UPnP/1.0 DLNADOC/1.50 Kodi");
    EXPECT_EQ(seen[1].address, "10.0.0.6");
    EXPECT_EQ(seen[1].kind, "generic");
    // Not a strict comparison, because two calls in quick succession may read the same clock
    // value.
    EXPECT_GE(seen[0].last, seen[1].last);
}

TEST(ClientMemory, BoundedByCountAndAge) {
    // A clock that moves only when the test moves it. The lambda holds t by reference, so t must
    // be declared before kinds and outlive it.
    auto t = std::chrono::steady_clock::time_point();
    ClientKinds::Options o;
    o.capacity = 3;
    o.max_age = std::chrono::seconds(600);
    o.now = [&t] { return t; };
    ClientKinds kinds(shipped(), o);
    const ClientHeaders kodi = ua("Kodi/20.1");
    for (const char *ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) kinds.classify(kodi, ip);
    // Use counts, not arrival. From newest to oldest the memory now holds .1, .3, .2, so .4 pushes
    // out .2; by arrival it would have been .1.
    kinds.classify(ClientHeaders(), "10.0.0.1");  // the first is used again ...
    kinds.classify(kodi, "10.0.0.4");             // ... so the second goes
    EXPECT_EQ(kinds.recent().size(), 3u);
    // Asking for .2 stores it again, as generic, and pushes out .3. That leaves .2, .4 and .1, so
    // the next line still finds kodi for .1.
    EXPECT_EQ(kinds.classify(ClientHeaders(), "10.0.0.2").id, "generic");
    EXPECT_EQ(kinds.classify(ClientHeaders(), "10.0.0.1").id, "kodi");

    // One second over the 600 allowed. The clock has stood still until now, so every entry is 601
    // seconds old and none may be listed or used.
    t += std::chrono::seconds(601);
    EXPECT_TRUE(kinds.recent().empty());
    EXPECT_EQ(kinds.classify(ClientHeaders(), "10.0.0.1").id, "generic");
    // A long user agent is kept in part.
    kinds.classify(ua("Kodi " + std::string(5000, 'x')), "10.0.0.9");
    // The user agent sent is 5 + 5000 = 5005 bytes; 256 are kept, so a client cannot fill the
    // memory with long headers.
    EXPECT_EQ(kinds.recent().front().user_agent.size(), 256u);
}

// Several front threads at once: each answer is the kind of its own
// headers, and the memory keeps its bound.
TEST(ClientMemory, ThreadsAtOnce) {
    ClientKinds::Options o;
    // Far below the 4 * 97 = 388 addresses used below, so entries are pushed out all the time
    // while other threads look theirs up.
    o.capacity = 64;
    ClientKinds kinds(shipped(), o);
    std::string error;
    ASSERT_TRUE(kinds.add_pin("10.1.0.7,roku", "t:1", &error));
    // The index into this list is also the third number of the address, so an address always sends
    // the same headers and a remembered kind cannot contradict them.
    const ClientHeaders who[] = {ua("DLNADOC/1.50 SEC_HHP_[TV] UE65JU7000/1.0 UPnP/1.0"), ua("Kodi"),
                                 ua("Xbox/2.0.8955.0 UPnP/1.0 Xbox/2.0.8955.0"), ClientHeaders()};
    const char *expect[] = {"samsung-tizen", "kodi", "xbox360"};
    // Atomic because four threads add to it. They only count, and the main thread checks the total
    // once after the join.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) {
        // n is copied because the loop goes on changing it while the thread runs; the rest is
        // taken by reference, which holds because the threads are joined before the test ends.
        threads.emplace_back([&, n] {
            for (int i = 0; i < 3000; ++i) {
                int w = (i + n) % 4;
                std::string ip = "10.1." + std::to_string(w) + "." + std::to_string(i % 97);
                const ClientKind &k = kinds.classify(who[w], ip);
                bool ok = ip == "10.1.0.7" ? k.id == "roku" : w < 3 ? k.id == expect[w] : true;
                if (!ok) ++wrong;
                // Reads the list while other threads change it, at steps 0, 500 and so on up to
                // 2500.
                if (i % 500 == 0) kinds.recent();
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(kinds.recent().size(), 64u);
}
