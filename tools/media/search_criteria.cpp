/*
 * Parses a search text into a tree of relations and tests a MediaObject against it. The parser
 * holds one token of lookahead and has one function per level of precedence; a failure returns
 * null up through all levels, and the first reason recorded is the one reported. To match,
 * evaluate walks the tree, search_property fetches each relation's value from the object, and
 * SearchCriteria::holds judges it. Comparison ignores ASCII case and treats two whole numbers as
 * numbers.
 */
#include "search_criteria.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace media {

// Each name here has a branch in search_property. A name added only here would be advertised but
// found on no object.
const char kSearchCapabilities[] =
    "@id,@parentID,upnp:class,dc:title,dc:creator,upnp:artist,upnp:album,upnp:genre,upnp:author,dc:date,"
    "dc:publisher,dc:description,upnp:originalTrackNumber,res,res@size,res@resolution";

using Op = SearchOp;

namespace {

// Folds ASCII letters only and does not depend on the locale. Callers pass the byte as unsigned
// char, so the bytes of multi-byte UTF-8 characters come through unchanged.
int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool iequal(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

std::string search_folded(const std::string &s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
    return out;
}

// Every character is checked before strtoll runs, because strtoll by itself would accept leading
// blanks and stop silently at trailing text: " 7" and "7a" are refused here.
bool search_number(const std::string &s, long long *out) {
    if (s.empty()) return false;
    size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would make
    // a good number look out of range.
    errno = 0;
    *out = std::strtoll(s.c_str(), nullptr, 10);
    return errno == 0;
}

int search_compare(const std::string &a, const std::string &b) {
    long long x, y;
    // As numbers "12" is greater than "9", and "007" equals "7". If either side is not a number
    // both are compared as text, where "12x" sorts before "9".
    if (search_number(a, &x) && search_number(b, &y)) return x < y ? -1 : x > y ? 1 : 0;
    int c = search_folded(a).compare(search_folded(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

struct Token {
    enum { Word, Quoted, Open, Close, Operator, End } type;
    std::string text;
};

class Parser {
public:
    // Keeps a reference to the text, so the caller's string has to outlive the parser.
    explicit Parser(const std::string &text) : text_(text) {}

    std::unique_ptr<SearchCriteria::Expr> parse(std::string *error) {
        next();
        auto expr = or_expr();
        // A complete expression must use up the whole text: in @id = "1" ) the closing parenthesis
        // is left over and is reported.
        if (expr && tok_.type != Token::End) fail("unexpected '" + tok_.text + "'");
        // The error is checked even when a tree was built. In @id = "1" "x the relation is
        // complete, but reading the next token hits the missing quote.
        if (!error_.empty()) {
            *error = error_;
            return nullptr;
        }
        return expr;
    }

private:
    using ExprPtr = std::unique_ptr<SearchCriteria::Expr>;

    // Keeps the first reason. An unclosed quote is followed by an End token, and the complaint
    // that token then causes must not hide the real one.
    void fail(const std::string &why) {
        if (error_.empty()) error_ = why;
    }

    // Replaces tok_ with the next token and leaves pos_ just behind it. At the end of the text it
    // yields End each time it is called, so callers need not check the position.
    void next() {
        while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) != nullptr) ++pos_;
        if (pos_ >= text_.size()) {
            tok_ = {Token::End, "end of text"};
            return;
        }
        char c = text_[pos_];
        if (c == '(' || c == ')') {
            tok_ = {c == '(' ? Token::Open : Token::Close, std::string(1, c)};
            ++pos_;
        } else if (c == '"') {
            std::string value;
            ++pos_;
            while (pos_ < text_.size() && text_[pos_] != '"') {
                if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;  // a backslash keeps the next character
                value += text_[pos_++];
            }
            if (pos_ >= text_.size()) {
                fail("a quoted value has no closing quote");
                tok_ = {Token::End, "end of text"};
                return;
            }
            ++pos_;
            tok_ = {Token::Quoted, value};
        } else if (std::strchr("=!<>", c) != nullptr) {
            // Takes a following '=' along, so "<=" is one token. A lone "!" or a "==" also becomes
            // an operator token, and primary() refuses it because kOps has no such name.
            size_t len = pos_ + 1 < text_.size() && text_[pos_ + 1] == '=' ? 2 : 1;
            tok_ = {Token::Operator, text_.substr(pos_, len)};
            pos_ += len;
        } else {
            size_t start = pos_;
            while (pos_ < text_.size() && std::strchr(" \t\r\n()\"=!<>", text_[pos_]) == nullptr) ++pos_;
            tok_ = {Token::Word, text_.substr(start, pos_ - start)};
        }
    }

    // operand (word operand)*: the operand itself when it stands alone.
    ExprPtr joined(const char *word, int type, ExprPtr (Parser::*operand)()) {
        ExprPtr first = (this->*operand)();
        if (!first || !(tok_.type == Token::Word && iequal(tok_.text, word))) return first;
        auto e = std::make_unique<SearchCriteria::Expr>();
        e->type = static_cast<decltype(e->type)>(type);
        e->operands.push_back(std::move(first));
        while (tok_.type == Token::Word && iequal(tok_.text, word)) {
            next();
            ExprPtr more = (this->*operand)();
            if (!more) return nullptr;
            e->operands.push_back(std::move(more));
        }
        return e;
    }

    // 'and' binds closer than 'or'.
    ExprPtr or_expr() { return joined("or", SearchCriteria::Expr::Or, &Parser::and_expr); }
    ExprPtr and_expr() { return joined("and", SearchCriteria::Expr::And, &Parser::primary); }

    ExprPtr primary() {
        if (tok_.type == Token::Open) {
            // Each level is a few frames of this parser: a client's deep
            // nesting must not run a server thread out of stack.
            if (depth_ == kMaxNesting) {
                fail("parentheses nested deeper than " + std::to_string(kMaxNesting));
                return nullptr;
            }
            next();
            ++depth_;
            ExprPtr inner = or_expr();
            --depth_;
            if (!inner) return nullptr;
            if (tok_.type != Token::Close) {
                fail("a '(' is not closed");
                return nullptr;
            }
            next();
            return inner;
        }
        if (tok_.type != Token::Word) {
            fail("expected a property name, found '" + tok_.text + "'");
            return nullptr;
        }
        auto rel = std::make_unique<SearchCriteria::Expr>();
        // The name is not checked here. An unknown property parses, search_property finds no value
        // for it, and so only a test with exists false can hold.
        rel->property = tok_.text;
        next();
        static const struct {
            const char *name;
            Op op;
        } kOps[] = {{"=", Op::Eq}, {"!=", Op::Ne}, {"<", Op::Lt}, {"<=", Op::Le}, {">", Op::Gt},
                    {">=", Op::Ge}, {"contains", Op::Contains}, {"doesNotContain", Op::DoesNotContain},
                    {"derivedfrom", Op::DerivedFrom}, {"exists", Op::Exists}};
        bool found = false;
        if (tok_.type == Token::Operator || tok_.type == Token::Word) {
            for (const auto &k : kOps) {
                // The token is compared as a whole and without case, so the order of the table
                // does not matter: "<" cannot match "<=".
                if (iequal(tok_.text, k.name)) {
                    rel->op = k.op;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            fail("expected an operator after '" + rel->property + "', found '" + tok_.text + "'");
            return nullptr;
        }
        // Copied because next() overwrites tok_, and the message below still needs the operator.
        std::string op_text = tok_.text;
        next();
        if (rel->op == Op::Exists) {
            // The word after exists stands without quotes; "true" in quotes is a Quoted token and
            // is refused.
            if (tok_.type != Token::Word || !(iequal(tok_.text, "true") || iequal(tok_.text, "false"))) {
                fail("'exists' wants true or false");
                return nullptr;
            }
            rel->exists = iequal(tok_.text, "true");
        } else {
            if (tok_.type != Token::Quoted) {
                fail("expected a quoted value after '" + op_text + "'");
                return nullptr;
            }
            rel->value = tok_.text;
        }
        next();
        return rel;
    }

    static constexpr int kMaxNesting = 64;

    const std::string &text_;
    size_t pos_ = 0;
    Token tok_{Token::End, ""};
    std::string error_;
    int depth_ = 0;
};

}  // namespace

std::optional<std::string> search_property(const MediaObject &n, const std::string &name) {
    auto text = [](const std::string &s) -> std::optional<std::string> {
        if (s.empty()) return std::nullopt;
        return s;
    };
    bool file = n.kind != Kind::Folder;
    if (iequal(name, "@id")) return n.id;
    if (iequal(name, "@parentID")) return n.parent_id;
    if (iequal(name, "upnp:class")) return std::string(n.upnp_class());
    if (iequal(name, "dc:title")) return n.title();
    if (iequal(name, "dc:creator") || iequal(name, "upnp:artist")) return text(n.info.artist);
    if (iequal(name, "upnp:album")) return text(n.info.album);
    if (iequal(name, "upnp:genre")) return text(n.info.genre);
    if (iequal(name, "upnp:author")) return text(n.info.composer);
    if (iequal(name, "dc:date")) return text(n.info.date);
    if (iequal(name, "dc:publisher")) return text(n.info.publisher);
    if (iequal(name, "dc:description")) return text(n.info.comment);
    // Track 0 means no number is known: the condition fails, no later name matches, and the result
    // is nullopt.
    if (iequal(name, "upnp:originalTrackNumber") && n.info.track != 0) return std::to_string(n.info.track);
    // The empty string says that a res is present, so res exists true holds for it. Folders and
    // playlists fall through to nullopt.
    if (iequal(name, "res") && file && n.kind != Kind::Playlist) return std::string();
    if (iequal(name, "res@size") && file && n.kind != Kind::Playlist) return std::to_string(n.size);
    if (iequal(name, "res@resolution")) {
        // A video's size is its stream's, which its res announces too.
        bool video = n.kind == Kind::Video;
        unsigned w = video ? n.info.stream.width : n.info.width, h = video ? n.info.stream.height : n.info.height;
        // Both sides must be known. The result, such as 1920x1080, is not a whole number, so holds
        // compares it as text.
        if (w != 0 && h != 0) return std::to_string(w) + "x" + std::to_string(h);
    }
    return std::nullopt;
}

bool SearchCriteria::holds(const Expr &e, const std::optional<std::string> &have) {
    if (e.op == Op::Exists) return have.has_value() == e.exists;
    // An object without the property fails every relation but exists, the negative ones included:
    // upnp:genre != "Rock" does not hold for a file with no genre.
    if (!have) return false;
    std::string a = search_folded(*have), b = search_folded(e.value);
    switch (e.op) {
    case Op::Contains: return a.find(b) != std::string::npos;
    case Op::DoesNotContain: return a.find(b) == std::string::npos;
    case Op::DerivedFrom:
        // The prefix must end at a class boundary: object.item covers object.item and
        // object.item.audioItem, but not object.items. A value shorter than the prefix already
        // fails the compare, so a[b.size()] stays in range.
        return a.compare(0, b.size(), b) == 0 && (a.size() == b.size() || a[b.size()] == '.');
    default: break;
    }
    int cmp = search_compare(a, b);
    switch (e.op) {
    case Op::Eq: return cmp == 0;
    case Op::Ne: return cmp != 0;
    case Op::Lt: return cmp < 0;
    case Op::Le: return cmp <= 0;
    case Op::Gt: return cmp > 0;
    case Op::Ge: return cmp >= 0;
    default: return false;
    }
}

namespace {

// Stops at the first operand that settles the result. The recursion goes as deep as the tree,
// which the parser's nesting limit keeps bounded.
bool evaluate(const SearchCriteria::Expr &e, const MediaObject &n) {
    switch (e.type) {
    case SearchCriteria::Expr::And:
        for (const auto &operand : e.operands)
            if (!evaluate(*operand, n)) return false;
        return true;
    case SearchCriteria::Expr::Or:
        for (const auto &operand : e.operands)
            if (evaluate(*operand, n)) return true;
        return false;
    case SearchCriteria::Expr::Relation: return SearchCriteria::holds(e, search_property(n, e.property));
    }
    return false;
}

}  // namespace

SearchCriteria::SearchCriteria(std::unique_ptr<Expr> expr) : expr_(std::move(expr)) {}
SearchCriteria::~SearchCriteria() = default;

std::unique_ptr<SearchCriteria> SearchCriteria::parse(const std::string &text, std::string *error) {
    size_t a = text.find_first_not_of(" \t\r\n");
    size_t b = text.find_last_not_of(" \t\r\n");
    // A lone '*', with or without blanks around it, becomes a criteria object with a null
    // expression. Blank text has no first character, goes on to the parser and fails there for
    // want of a property name.
    if (a != std::string::npos && a == b && text[a] == '*')
        return std::unique_ptr<SearchCriteria>(new SearchCriteria(nullptr));
    Parser parser(text);
    std::unique_ptr<Expr> expr = parser.parse(error);
    if (!expr) return nullptr;
    return std::unique_ptr<SearchCriteria>(new SearchCriteria(std::move(expr)));
}

// The null expression of '*' matches every object.
bool SearchCriteria::matches(const MediaObject &node) const { return !expr_ || evaluate(*expr_, node); }

}  // namespace media
