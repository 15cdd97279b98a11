// SearchCriteria of a Search action: '*', or relations joined by 'and' and
// 'or' with parentheses, evaluated against one object.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "object_source.h"

namespace media {

// The properties a criteria text may name, as GetSearchCapabilities lists them.
extern const char kSearchCapabilities[];

enum class SearchOp { Eq, Ne, Lt, Le, Gt, Ge, Contains, DoesNotContain, DerivedFrom, Exists };

class SearchCriteria {
public:
    // Null with a reason in *error when the text is not a criteria text.
    static std::unique_ptr<SearchCriteria> parse(const std::string &text, std::string *error);
    ~SearchCriteria();

    bool matches(const MediaObject &object) const;

    // A run of 'and' (or of 'or') is one node with all its operands: a
    // client's long run must not make a tree as deep as it is long, whose
    // evaluation and release would run a server thread out of stack.  Only
    // parentheses nest.
    struct Expr {
        enum { And, Or, Relation } type = Relation;
        std::vector<std::unique_ptr<Expr>> operands;
        std::string property;
        SearchOp op = SearchOp::Eq;
        std::string value;
        bool exists = true;
    };
    // Null for '*'.
    const Expr *expr() const { return expr_.get(); }

    // Whether a relation holds for an object that has the value `have` of
    // its property (nullopt: the object has none): what matches() judges
    // each relation by, for a caller that finds the value elsewhere.
    static bool holds(const Expr &relation, const std::optional<std::string> &have);

private:
    explicit SearchCriteria(std::unique_ptr<Expr> expr);
    std::unique_ptr<Expr> expr_;  // null: '*'
};

// The value an object has for a property, as its element shows it; nullopt
// for none (an empty tag, and every property not in kSearchCapabilities).
std::optional<std::string> search_property(const MediaObject &object, const std::string &name);

// Criteria values compare as numbers when both are whole numbers that fit
// 64 bits, else as texts byte by byte; both after ASCII lower-casing.
// Negative, zero or positive.
int search_compare(const std::string &a, const std::string &b);
bool search_number(const std::string &text, long long *out);
std::string search_folded(const std::string &text);

}  // namespace media
