// Caption files beside a video: which names are captions of which video,
// the URL they are served under, their MIME type and charset, and the
// elements that tell a client about them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace media {

struct MediaObject;
struct AnswerSettings;

// The caption formats kept, by extension: srt ass ssa smi sub vtt.  True
// with the lower-case extension in *format for a caption's file name.
bool caption_format(const std::string &name, std::string *format = nullptr);

// True when `caption` (a caption's file name) belongs to the video named
// `video` in the same folder: the same base name, or the base name and a
// language tag ("Movie.mkv": "Movie.srt", "Movie.en.srt", "Movie.pt-BR.srt"),
// without regard to ASCII case.
bool caption_belongs(const std::string &caption, const std::string &video);

// The MIME type a caption format is served and listed with.
const char *caption_mime(const std::string &format);

// The order a video's captions are offered in (the first is the one a
// client that takes a single caption gets): SubRip first, then SAMI, then
// the others; the shorter path (no language tag) first.
void sort_captions(std::vector<std::string> *paths);

// The caption's URL path, "/CAPTION/DLNA-0-0" and its path escaped, in the
// form the library's regular URL reader reads back.
std::string caption_url_path(const std::string &path);
// The same with "http://IP:PORT" in front.
std::string caption_url(const std::string &ip, const std::string &port, const std::string &path);
// The URL segment of caption URLs.
extern const char kCaptionSegment[];

// The charset of a caption's first bytes, as Content-Type names it: by its
// byte-order mark, else "utf-8" when `head` is valid UTF-8 (a multi-byte
// sequence cut by the end of `head` counts when `whole` is false), else ""
// (unknown: the text goes as stored, with no charset).
std::string caption_charset(const std::string &head, bool whole);

// What the client asked to be told of a video's captions.
struct CaptionWants {
    bool res = false;  // a res for each caption (kept to the res the Filter allows)
    bool sec = false;  // sec:CaptionInfoEx for each caption
};
// The Filter (as the request carries it; null: none) names
// sec:CaptionInfoEx, or everything.
bool filter_names_sec_caption(const std::string *filter);

// The element text of a video with its captions added, as `wants` asks:
// the res after the video's own (only when the writers wrote one, so only
// where the Filter allows res), sec:CaptionInfoEx before the end of the
// item.  Escaped once, as the writers' texts are.
void add_caption_elements(std::string *element, const MediaObject &object, const AnswerSettings &s,
                          const CaptionWants &wants);

}  // namespace media
