// SearchCriteria of a Search action: '*', or relations joined by 'and' and
// 'or' with parentheses, evaluated against the scanned objects.
#pragma once

#include <memory>
#include <string>

#include "media_tree.h"

namespace browse {

class SearchCriteria {
public:
    // Null with a reason in *error when the text is not a criteria text.
    static std::unique_ptr<SearchCriteria> parse(const std::string &text, std::string *error);
    ~SearchCriteria();

    bool matches(const Node &node) const;

    struct Expr;

private:
    explicit SearchCriteria(std::unique_ptr<Expr> expr);
    std::unique_ptr<Expr> expr_;  // null: '*'
};

}  // namespace browse
