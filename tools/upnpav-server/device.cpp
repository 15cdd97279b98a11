/*
 * Gives the server its identity and describes it to clients. load_or_make_udn makes the state
 * folder, then reads the stored UUID or creates one, and that UUID goes into device_description.
 * The description is put together from strings, with helpers for the service and icon entries,
 * whose URLs all lie below kDeviceDir. device_file answers requests for those SCPDs and icons from
 * the compiled-in table, so a name written into the description must also stand in that table.
 * Nothing here keeps mutable state between calls.
 */
#include "device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "actions.h"
#include "net/soap.h"
#include "device_files.h"

namespace server {

// The same constants go into the description and, for ContentDirectory, into the SOAP envelopes of
// content_directory.cpp, so both name one service type.
const char kContentDirectoryType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char kContentDirectoryId[] = "urn:upnp-org:serviceId:ContentDirectory";
const char kConnectionManagerType[] = "urn:schemas-upnp-org:service:ConnectionManager:1";
const char kConnectionManagerId[] = "urn:upnp-org:serviceId:ConnectionManager";
const char kRegistrarType[] = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";
const char kRegistrarId[] = "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar";

namespace {

// Accepts only the 8-4-4-4-12 form: 36 characters with dashes at 8, 13, 18 and 23 and hex digits
// of either case elsewhere. The cast matters because isxdigit is undefined for negative char
// values.
bool valid_uuid(const std::string &s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// The arguments are pasted in unescaped, so they must be valid XML text as they stand. The name
// sets both the control and the event URL, for example /upnpav/control/ContentDirectory.
std::string service(const char *type, const char *id, const char *scpd, const char *name) {
    return std::string("<service><serviceType>") + type + "</serviceType><serviceId>" + id +
           "</serviceId><SCPDURL>" + kDeviceDir + "/" + scpd + "</SCPDURL><controlURL>" + kDeviceDir +
           "/control/" + name + "</controlURL><eventSubURL>" + kDeviceDir + "/event/" + name +
           "</eventSubURL></service>";
}

// One size gives width, height and file name: 48 with "png" becomes /upnpav/icon-48.png.
std::string icon(const char *mime, int size, const char *ext) {
    return std::string("<icon><mimetype>") + mime + "</mimetype><width>" + std::to_string(size) +
           "</width><height>" + std::to_string(size) + "</height><depth>24</depth><url>" + kDeviceDir +
           "/icon-" + std::to_string(size) + "." + ext + "</url></icon>";
}

}  // namespace

// Calls mkdir on each prefix that ends before a slash, then on the whole path: /var/lib/x tries
// /var, /var/lib and /var/lib/x. Starting at 1 skips the leading slash, and EEXIST lets existing
// levels pass.
bool make_state_dir(const std::string &path, std::string *error) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot make the state folder " + path + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

bool load_or_make_udn(const std::string &state_dir, std::string *udn, std::string *error) {
    if (!make_state_dir(state_dir, error)) return false;
    std::string path = state_dir + "/udn";
    std::ifstream in(path);
    std::string line;
    // A missing file, an empty one or a malformed first line all fall through to a new UUID, which
    // replaces the old file.
    if (in && std::getline(in, line) && valid_uuid(line)) {
        *udn = line;
        return true;
    }
    unsigned char b[16];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // Anything short of the full 16 bytes counts as failure, so the UUID is never built from
    // uninitialised bytes.
    bool got = fd >= 0 && read(fd, b, sizeof b) == static_cast<ssize_t>(sizeof b);
    if (fd >= 0) close(fd);
    if (!got) {
        *error = "cannot read /dev/urandom for the UDN";
        return false;
    }
    // Only the top four bits change here, and the top two in the next line: 0xab becomes 0x4b, and
    // 0xff becomes 0xbf.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 dashes and the terminating null.
    char text[37];
    snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    // Written beside the real file and renamed over it, so a failed write leaves the old udn file
    // alone. The inner block closes the stream before the rename.
    std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text << "\n";
        if (!out.flush()) {
            *error = "cannot write " + tmp;
            return false;
        }
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path;
        return false;
    }
    *udn = text;
    return true;
}

// The name and base URL are escaped here, but the UDN is not: it must be a plain UUID without the
// "uuid:" prefix, which is added below. Its first 8 characters also serve as the serial number.
std::string device_description(const std::string &friendly_name, const std::string &udn,
                               const std::string &url_base, const DescriptionExtras &extras) {
    // The Xbox 360 lists no server whose modelName lacks this text, and peers
    // give it the version of the server it knew (2.0); others show the
    // modelName to the user, so only these clients are given it.
    const char *model = extras.wmc_model ? "<modelName>Windows Media Connect compatible (upnpav-server)</modelName>"
                                           "<modelNumber>2.0</modelNumber>"
                                         : "<modelName>upnpav-server</modelName><modelNumber>1</modelNumber>";
    // Only what is built is claimed: Samsung's caption and media-info
    // extensions are not.
    const char *sec = extras.samsung_cap ? "<sec:ProductCap>DCM10</sec:ProductCap>"
                                           "<sec:X_ProductCap>DCM10</sec:X_ProductCap>"
                                         : "";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\"" +
           std::string(extras.samsung_cap ? " xmlns:sec=\"http://www.sec.co.kr/dlna\"" : "") + ">"
           "<specVersion><major>1</major><minor>0</minor></specVersion>"
           "<URLBase>" + xml_escape(url_base) + "</URLBase><device>"
           "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
           "<friendlyName>" + xml_escape(friendly_name) + "</friendlyName>"
           "<manufacturer>libupnpav project</manufacturer>"
           "<modelDescription>DLNA media server built on libupnpav</modelDescription>"
           + model +
           "<serialNumber>" + udn.substr(0, 8) + "</serialNumber>"
           "<UDN>uuid:" + udn + "</UDN>"
           "<dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC>" + sec +
           "<iconList>" + icon("image/png", 48, "png") + icon("image/png", 120, "png") +
           icon("image/jpeg", 48, "jpg") + icon("image/jpeg", 120, "jpg") + "</iconList>"
           "<serviceList>" +
           service(kContentDirectoryType, kContentDirectoryId, "ContentDirectory.xml", "ContentDirectory") +
           service(kConnectionManagerType, kConnectionManagerId, "ConnectionManager.xml", "ConnectionManager") +
           service(kRegistrarType, kRegistrarId, "X_MS_MediaReceiverRegistrar.xml", "X_MS_MediaReceiverRegistrar") +
           "</serviceList><presentationURL>" + xml_escape(url_base) + "</presentationURL></device></root>\n";
}

bool device_file(const std::string &name, const unsigned char **bytes, size_t *size, std::string *content_type) {
    // On a match the caller gets a pointer into the compiled-in table and must not free it.
    // Without a match the outputs stay untouched.
    for (unsigned i = 0; i < kDeviceFileCount; ++i) {
        const DeviceFile &f = kDeviceFiles[i];
        if (name != f.name) continue;
        *bytes = f.data;
        *size = f.size;
        // The extension after the last dot picks the type; whatever is neither png nor jpg is
        // served as XML.
        const char *dot = strrchr(f.name, '.');
        std::string ext = dot ? dot + 1 : "";
        *content_type = ext == "png" ? "image/png" : ext == "jpg" ? "image/jpeg" : "text/xml; charset=\"utf-8\"";
        return true;
    }
    return false;
}

}  // namespace server
