// The Search criteria reader of the server and the browse tool on any text,
// and the matching of what it reads.  Rewritten forms of a text that reads
// must read too and match the same objects: in parentheses, joined with
// itself by 'and' and by 'or', and with blanks around it.
#include "fuzz_media_readers.h"
#include "search_criteria.h"

namespace {

using media::SearchCriteria;

std::unique_ptr<SearchCriteria> parse(const std::string &text, std::string *error) {
    error->clear();
    std::unique_ptr<SearchCriteria> c = SearchCriteria::parse(text, error);
    FUZZ_CHECKF((c == nullptr) == !error->empty(), "\"%s\": a result and a reason \"%s\"", text.c_str(),
                error->c_str());
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    upnpav_fuzz::SplitInput input(bytes, size);
    FuzzedDataProvider data(input.rest, input.rest_size);
    const std::string &text = input.text;
    std::string error;
    std::unique_ptr<SearchCriteria> criteria = parse(text, &error);
    if (criteria == nullptr) return 0;
    std::vector<media::MediaObject> objects = upnpav_fuzz::media_objects(data);

    size_t first = text.find_first_not_of(" \t\r\n");
    bool star = first != std::string::npos && text[first] == '*' && text.find_last_not_of(" \t\r\n") == first;
    std::vector<std::string> forms = {" \t" + text + "\r\n"};
    if (!star) forms.insert(forms.end(), {"(" + text + ")", text + " and " + text, text + " or " + text});
    for (const std::string &form : forms) {
        std::unique_ptr<SearchCriteria> other = parse(form, &error);
        // Only the parentheses may be one level too many.
        if (other == nullptr && form[0] == '(' && error.find("nested") != std::string::npos) continue;
        FUZZ_CHECKF(other != nullptr, "\"%s\" reads, \"%s\" does not: %s", text.c_str(), form.c_str(),
                    error.c_str());
        for (const media::MediaObject &o : objects) {
            FUZZ_CHECKF(other->matches(o) == criteria->matches(o), "\"%s\" and \"%s\" differ on %s", text.c_str(),
                        form.c_str(), o.id.c_str());
        }
    }
    return 0;
}
