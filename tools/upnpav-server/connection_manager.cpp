/*
 * Answers the SOAP actions of the ConnectionManager service and of Microsoft's media receiver
 * registrar. GetProtocolInfo does the real work: it goes through the index twice, first by the
 * stored stream records and then by file extension, and joins the distinct protocolInfo strings
 * with commas. The list is built anew on each call and nothing is kept between calls. The other
 * actions give fixed values or a refusal with a UPnP error code. Strings the library hands out are
 * copied first and then released with slab_cbcontext_free.
 */
#include <cstring>
#include <set>

#include <libupnpav.h>

#include "actions.h"
#include "device.h"
#include "records.h"

namespace server {

namespace {

constexpr const char *kModule = "upnpav-server";

// Without a fourth field from the library it writes "*", so audio/mpeg becomes
// "http-get:*:audio/mpeg:*".
std::string protocol_info(const char *mime, uint32_t profile, uint32_t ci, uint32_t flags) {
    char *fourth = nullptr;
    libupnpav_get_resource_string_for_dlna_params(nullptr, profile, ci, flags, &fourth);
    std::string out = std::string("http-get:*:") + mime + ":" + (fourth ? fourth : "*");
    slab_cbcontext_free(fourth, kModule, __LINE__);
    return out;
}

// Nine digits at most, so the largest value, 999999999, fits a 32-bit unsigned long. With empty
// text refused too, std::stoul cannot throw on what passes.
bool all_digits(const std::string &s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string source_protocol_info(const MediaIndex &index) {
    std::vector<std::string> extensions = index.stored_extensions();
    std::set<std::string> seen;
    std::string out;
    // The set only spots repeats; the order in the answer is that of first appearance.
    auto add = [&](const std::string &info) {
        if (!seen.insert(info).second) return;
        if (!out.empty()) out += ",";
        out += info;
    };
    // The profiles chosen from the content, as Browse announces them.
    index.stream_records([&](const std::string &ext, media::Kind kind, const upnpav_media_info &stream) {
        uint32_t profile = libupnpav_choose_dlna_profile(&stream, nullptr);
        // A video's MIME type follows from its profile; other kinds, and profiles without a type,
        // are typed by extension below.
        const char *mime = kind == media::Kind::Video ? media::profile_mime(profile) : nullptr;
        // Declared outside the block because mime may point into it until the entry is built.
        std::string typed;
        if (mime == nullptr) {
            char *found = nullptr, *upnp_class = nullptr;
            std::string name = "file." + ext;
            if (libupnpav_get_mimetype_by_filename(name.c_str(), &found, &upnp_class, 0) == 0 && found) typed = found;
            slab_cbcontext_free(found, kModule, __LINE__);
            slab_cbcontext_free(upnp_class, kModule, __LINE__);
            // Leaves only the lambda: this record is skipped and the walk goes on.
            if (typed.empty()) return;
            mime = typed.c_str();
        }
        char *fourth = nullptr;
        libupnpav_get_resource_string_for_media_params(nullptr, profile, 0, DLNA_FLAGS_AUDIO_VIDEO, &fourth);
        // Unlike protocol_info, no "*" stands in here: without a fourth field the record announces
        // nothing.
        if (fourth != nullptr) add(std::string("http-get:*:") + mime + ":" + fourth);
        slab_cbcontext_free(fourth, kModule, __LINE__);
    });
    // By name, as the writers without a record type them.  The typing keeps
    // no state: no lock.
    for (const std::string &ext : extensions) {
        std::string name = "file." + ext;
        char *mime = nullptr, *upnp_class = nullptr;
        if (libupnpav_get_mimetype_by_filename(name.c_str(), &mime, &upnp_class, 0) == 0 && mime && upnp_class) {
            uint32_t profile = 0, ci = 0, flags = 0;
            // A substring test, so subclasses such as object.item.audioItem.musicTrack count as
            // well. A class that fits none of the three adds nothing.
            if (strstr(upnp_class, "audioItem") != nullptr) {
                libupnpav_get_dlna_params_for_audio(name.c_str(), nullptr, 0, &profile, &ci, &flags);
                add(protocol_info(mime, profile, ci, flags));
            } else if (strstr(upnp_class, "videoItem") != nullptr) {
                libupnpav_get_dlna_params_for_video(name.c_str(), nullptr, nullptr, 0, &profile, &ci, &flags);
                add(protocol_info(mime, profile, ci, flags));
            } else if (strstr(upnp_class, "imageItem") != nullptr) {
                // A picture's profile goes by its size; the photo writer
                // also offers scaled copies (conversion indicator 1).
                const uint32_t sizes[][3] = {{640, 480, 0},  {1024, 768, 0}, {4096, 4096, 0}, {48, 48, 1},
                                             {160, 160, 1}, {640, 480, 1},  {1024, 768, 1}};
                // Up to seven entries per extension; sizes that end in the same profile and flags
                // collapse in add.
                for (const auto &s : sizes) {
                    libupnpav_get_dlna_params_for_image(name.c_str(), nullptr, static_cast<int>(s[2]), s[0], s[1],
                                                        &profile, &ci, &flags);
                    add(protocol_info(mime, profile, ci, flags));
                }
            }
        }
        // Outside the if, so a MIME type that came without a class is released too.
        slab_cbcontext_free(mime, kModule, __LINE__);
        slab_cbcontext_free(upnp_class, kModule, __LINE__);
    }
    return out;
}

namespace {

// The values are written in the order given.
ActionReply answer(const char *type, const std::string &action,
                   const std::vector<std::pair<const char *, std::string>> &values) {
    SoapAnswer out(type, action);
    for (const auto &v : values) out.add(v.first, v.second);
    ActionReply reply;
    reply.body = out.finish();
    return reply;
}

}  // namespace

ActionReply connection_manager_action(const ServiceContext &c, const ActionCall &call) {
    const SoapRequest &request = *call.request;
    const std::string &action = request.action;
    if (action == "GetProtocolInfo")
        return answer(kConnectionManagerType, action, {{"Source", source_protocol_info(*c.index)}, {"Sink", ""}});
    if (action == "GetCurrentConnectionIDs") return answer(kConnectionManagerType, action, {{"ConnectionIDs", "0"}});
    if (action == "GetCurrentConnectionInfo") {
        std::string id;
        // Form first, then value: "-1" or a missing argument gets 402, "5" gets 706, and "00"
        // passes as 0.
        if (!action_argument(request, "ConnectionID", &id) || !all_digits(id))
            return refuse_action(request, 402, "ConnectionID is not a number");
        if (std::stoul(id) != 0) return refuse_action(request, 706, "the only connection is 0");
        return answer(kConnectionManagerType, action,
                      {{"RcsID", "-1"}, {"AVTransportID", "-1"}, {"ProtocolInfo", ""}, {"PeerConnectionManager", ""},
                       {"PeerConnectionID", "-1"}, {"Direction", "Output"}, {"Status", "OK"}});
    }
    return refuse_action(request, 401, "ConnectionManager has no action " + action);
}

// Only the action's name is looked at; the arguments, DeviceID among them, do not change the
// answer.
ActionReply registrar_action(const ActionCall &call) {
    const SoapRequest &request = *call.request;
    const std::string &action = request.action;
    // Every client is welcome: the answers that make such clients accept us.
    if (action == "IsAuthorized" || action == "IsValidated") return answer(kRegistrarType, action, {{"Result", "1"}});
    if (action == "RegisterDevice") return answer(kRegistrarType, action, {{"RegistrationRespMsg", ""}});
    return refuse_action(request, 401, "X_MS_MediaReceiverRegistrar has no action " + action);
}

}  // namespace server
