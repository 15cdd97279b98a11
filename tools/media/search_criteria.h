// SearchCriteria of a Search action: '*', or relations joined by 'and' and
// 'or' with parentheses, evaluated against one object.
#pragma once

#include <memory>
#include <string>

#include "object_source.h"

namespace media {

// The properties a criteria text may name, as GetSearchCapabilities lists them.
extern const char kSearchCapabilities[];

class SearchCriteria {
public:
    // Null with a reason in *error when the text is not a criteria text.
    static std::unique_ptr<SearchCriteria> parse(const std::string &text, std::string *error);
    ~SearchCriteria();

    bool matches(const MediaObject &object) const;

    struct Expr;

private:
    explicit SearchCriteria(std::unique_ptr<Expr> expr);
    std::unique_ptr<Expr> expr_;  // null: '*'
};

}  // namespace media
