// The device itself: its UDN, its description document and the files the
// description points to (SCPDs, icons), all served from memory.
#pragma once

#include <cstddef>
#include <string>

namespace server {

// The URL folder of the device's own files.
constexpr char kDeviceDir[] = "/upnpav";

// The state folder and the folders above it, made where missing.
bool make_state_dir(const std::string &path, std::string *error);

// The UUID kept in <state_dir>/udn, made on the first start; false with
// *error when the folder cannot hold it.
bool load_or_make_udn(const std::string &state_dir, std::string *udn, std::string *error);

// What some clients need in the description besides the common fields.
struct DescriptionExtras {
    bool wmc_model = false;    // a modelName with "Windows Media Connect" (Xbox 360, Media Player)
    bool samsung_cap = false;  // sec:ProductCap, for Samsung's sets
};

// The MediaServer:1 description; url_base "http://IP:PORT/" (its URLs are
// relative to that, and it is the presentation URL: the status page).
std::string device_description(const std::string &friendly_name, const std::string &udn,
                               const std::string &url_base, const DescriptionExtras &extras = {});

// One of the device's files by its name below kDeviceDir: its bytes, kept
// for the life of the process.
bool device_file(const std::string &name, const unsigned char **bytes, size_t *size, std::string *content_type);

// The services, as the description and the callbacks name them.
extern const char kContentDirectoryType[];
extern const char kContentDirectoryId[];
extern const char kConnectionManagerType[];
extern const char kConnectionManagerId[];
extern const char kRegistrarType[];
extern const char kRegistrarId[];

}  // namespace server
