#include "sql_criteria.h"

#include <strings.h>

#include <cstring>

namespace server {

namespace {

using media::SearchOp;
using Expr = media::SearchCriteria::Expr;

// Every kind a row may have, with room for kinds to come.
constexpr int kKinds = 16;

// A property kept in a column, and how the judge sees it there.
struct Column {
    const char *name;
    const char *value;    // its text (a number for `numeric`), when present
    const char *present;  // null: every object has it
    // lower(text) || NUL || text, indexed: an equality is a range of it.
    const char *key;
    bool numeric;       // always a whole number
    bool never_number;  // never one (res@resolution is "WxH")
    bool kind_present;  // present for the kinds the judge gives it to
    // The same key of the value itself (null when the value is empty): a
    // folded text without NUL is in the value exactly when it is in the
    // key, since the key's second half is the first's before folding.
    // The kind's titles index holds it, so a search reads the index alone.
    const char *folded = nullptr;
};

// Empty tags are stored as NULL: a tag is present when it is not.
const Column kColumns[] = {
    {"@id", "o.id", nullptr, nullptr, false, false, false},
    {"@parentID", "coalesce(p.id,'-1')", nullptr, nullptr, false, false, false},
    {"dc:title", "coalesce(o.title,o.name)", nullptr, nullptr, false, false, false, "o.tkey"},
    {"dc:creator", "o.artist", "o.artist IS NOT NULL", "o.rkey", false, false, false},
    {"upnp:artist", "o.artist", "o.artist IS NOT NULL", "o.rkey", false, false, false},
    {"upnp:album", "o.album", "o.album IS NOT NULL", "o.akey", false, false, false},
    {"upnp:genre", "o.genre", "o.genre IS NOT NULL", nullptr, false, false, false},
    {"upnp:author", "o.composer", "o.composer IS NOT NULL", nullptr, false, false, false},
    {"dc:date", "o.date", "o.date IS NOT NULL", nullptr, false, false, false},
    {"dc:publisher", "o.publisher", "o.publisher IS NOT NULL", nullptr, false, false, false},
    {"dc:description", "o.comment", "o.comment IS NOT NULL", nullptr, false, false, false},
    {"upnp:originalTrackNumber", "o.track", "o.track<>0", nullptr, true, false, false},
    {"res@size", "o.size", nullptr, nullptr, true, false, true},
    {"res@resolution", "(o.width||'x'||o.height)", "(o.width<>0 AND o.height<>0)", nullptr, false, true, false},
};

const char *comparison(SearchOp op) {
    switch (op) {
    case SearchOp::Eq: return "=";
    case SearchOp::Ne: return "<>";
    case SearchOp::Lt: return "<";
    case SearchOp::Le: return "<=";
    case SearchOp::Gt: return ">";
    case SearchOp::Ge: return ">=";
    default: return nullptr;
    }
}

// A piece of the condition with its values, in the order of its '?'s: a
// piece folded away takes its values with it.
struct Part {
    std::string sql;
    std::vector<SqlCriteria::Value> values;

    Part() = default;
    Part(const char *text) : sql(text) {}  // NOLINT: a constant piece
    Part(std::string text) : sql(std::move(text)) {}  // NOLINT
    bool is(const char *text) const { return values.empty() && sql == text; }

    Part &operator+=(const Part &more) {
        sql += more.sql;
        values.insert(values.end(), more.values.begin(), more.values.end());
        return *this;
    }
    Part &operator+=(const std::string &text) {
        sql += text;
        return *this;
    }
    Part &operator+=(const char *text) {
        sql += text;
        return *this;
    }
};

Part blob(std::string bytes) {
    Part p("?");
    SqlCriteria::Value v;
    v.bytes = std::move(bytes);
    p.values.push_back(std::move(v));
    return p;
}

Part number(int64_t n) {
    Part p("?");
    SqlCriteria::Value v;
    v.number = true;
    v.n = n;
    p.values.push_back(std::move(v));
    return p;
}

template <typename... More>
Part cat(Part first, const More &...more) {
    (first += ... += more);
    return first;
}

// Constants fold away ("1" true, "0" false); the rest is joined as a
// balanced tree, since SQLite bounds how deep an expression may be and a
// run of AND is as deep as it is long.
Part join(std::vector<Part> &parts, bool all) {
    const char *absorbing = all ? "0" : "1", *neutral = all ? "1" : "0";
    std::vector<Part> kept;
    for (Part &p : parts) {
        if (p.is(absorbing)) return Part(absorbing);
        if (!p.is(neutral)) kept.push_back(std::move(p));
    }
    if (kept.empty()) return Part(neutral);
    const char *op = all ? " AND " : " OR ";
    while (kept.size() > 1) {
        std::vector<Part> up;
        up.reserve(kept.size() / 2 + 1);
        for (size_t i = 0; i < kept.size(); i += 2)
            up.push_back(i + 1 < kept.size() ? cat(Part("("), kept[i], op, kept[i + 1], ")") : std::move(kept[i]));
        kept = std::move(up);
    }
    return std::move(kept[0]);
}

Part both(Part a, Part b) {
    std::vector<Part> parts;
    parts.push_back(std::move(a));
    parts.push_back(std::move(b));
    return join(parts, true);
}

// A property whose value follows from the kind alone (the class, res, and
// every property no object has): the kinds the judge lets through.
Part kinds(const Expr &rel) {
    std::vector<int> yes, no;
    for (int k = 0; k < kKinds; ++k) {
        media::MediaObject o;
        o.kind = static_cast<media::Kind>(k);
        (media::SearchCriteria::holds(rel, media::search_property(o, rel.property)) ? yes : no).push_back(k);
    }
    if (no.empty()) return Part("1");
    if (yes.empty()) return Part("0");
    bool in = yes.size() <= no.size();
    Part out(in ? "o.kind IN (" : "o.kind NOT IN (");
    const std::vector<int> &listed = in ? yes : no;
    for (size_t i = 0; i < listed.size(); ++i) out += cat(Part(i ? "," : ""), number(listed[i]));
    out += ")";
    return out;
}

Part relation(const Expr &rel, bool required, SqlCriteria *out) {
    const Column *col = nullptr;
    for (const Column &c : kColumns)
        if (strcasecmp(rel.property.c_str(), c.name) == 0) col = &c;
    if (col == nullptr) return kinds(rel);
    out->kinds_only = false;
    if (std::strcmp(col->name, "@parentID") == 0) out->uses_parent = true;
    Part present("1");
    if (col->present != nullptr) {
        present = Part(col->present);
    } else if (col->kind_present) {
        Expr has;
        has.property = rel.property;
        has.op = SearchOp::Exists;
        present = kinds(has);
    }
    if (rel.op == SearchOp::Exists) {
        if (rel.exists) return present;
        if (present.is("1")) return Part("0");
        if (present.is("0")) return Part("1");
        return cat(Part("NOT ("), present, ")");
    }
    const std::string value = col->value;
    // The judge's texts: ASCII lower case, compared byte by byte.
    const std::string text = col->numeric ? "CAST(" + value + " AS BLOB)" : "CAST(lower(" + value + ") AS BLOB)";
    std::string b = media::search_folded(rel.value);
    if (col->folded != nullptr && col->present == nullptr && !b.empty() && b.find('\0') == std::string::npos &&
        (rel.op == SearchOp::Contains || rel.op == SearchOp::DoesNotContain))
        return cat(Part(std::string("coalesce(instr(") + col->folded + ","), blob(b),
                   rel.op == SearchOp::Contains ? "),0)>0" : "),0)=0");
    switch (rel.op) {
    case SearchOp::Contains:
        if (b.empty()) return present;
        return both(present, cat(Part("instr(" + text + ","), blob(b), ")>0"));
    case SearchOp::DoesNotContain:
        if (b.empty()) return Part("0");
        return both(present, cat(Part("instr(" + text + ","), blob(b), ")=0"));
    case SearchOp::DerivedFrom: {
        std::string dotted = b + '.';
        int64_t n = static_cast<int64_t>(dotted.size());
        return both(present, cat(Part("(" + text + "="), blob(b), " OR substr(" + text + ",1,", number(n), ")=",
                                 blob(dotted), ")"));
    }
    default: break;
    }
    const char *op = comparison(rel.op);
    if (op == nullptr) return Part("0");
    long long n;
    bool b_number = media::search_number(b, &n);
    if (b_number && col->numeric) return both(present, cat(Part(value + op), number(n)));
    // A text that may be a number, against a number: the judge's rule,
    // which SQL has no cheap form of.
    if (b_number && !col->never_number)
        return both(present, cat(Part("upnp_compare(" + value + ","), blob(b), std::string(")") + op + "0"));
    Part cond = cat(Part(text + op), blob(b));
    if (rel.op == SearchOp::Eq && col->key != nullptr && !b.empty() && b.find('\0') == std::string::npos) {
        // The index finds the few rows, the text decides.
        if (required) out->keyed = true;
        std::string key = col->key;
        cond = cat(Part("(" + key + ">="), blob(b + '\0'), " AND " + key + "<", blob(b + '\x01'), " AND ", cond, ")");
    }
    return both(present, cond);
}

// `required`: the condition holds only where this part does.
Part expr(const Expr &e, bool required, SqlCriteria *out) {
    if (e.type == Expr::Relation) return relation(e, required, out);
    std::vector<Part> parts;
    parts.reserve(e.operands.size());
    for (const auto &operand : e.operands) parts.push_back(expr(*operand, required && e.type == Expr::And, out));
    return join(parts, e.type == Expr::And);
}

void upnp_compare(sqlite3_context *context, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) return;
    auto text = [](sqlite3_value *v) {
        const void *p = sqlite3_value_blob(v);
        int n = sqlite3_value_bytes(v);
        return p == nullptr || n <= 0 ? std::string() : std::string(static_cast<const char *>(p), static_cast<size_t>(n));
    };
    sqlite3_result_int(context, media::search_compare(text(argv[0]), text(argv[1])));
}

}  // namespace

SqlCriteria sql_criteria(const media::SearchCriteria &criteria, int first) {
    SqlCriteria out;
    out.kinds_only = true;
    const Expr *e = criteria.expr();
    if (e == nullptr) {
        out.where = "1";
        out.kinds = (1u << kKinds) - 1;
        return out;
    }
    Part where = expr(*e, true, &out);
    if (out.kinds_only) {
        for (int k = 0; k < kKinds; ++k) {
            media::MediaObject o;
            o.kind = static_cast<media::Kind>(k);
            if (criteria.matches(o)) out.kinds |= 1u << k;
        }
    }
    // SQLite would rather take the kind's index than a key's, which finds
    // far fewer rows: then the kind is only checked.
    if (out.keyed)
        for (size_t at = 0; (at = where.sql.find("o.kind", at)) != std::string::npos; at += 7) where.sql.insert(at, "+");
    // Numbered, so that the query may put its own parameters around them.
    out.where.reserve(where.sql.size() + 4 * where.values.size());
    int next = first;
    for (char c : where.sql) {
        out.where += c;
        if (c == '?') out.where += std::to_string(next++);
    }
    out.values = std::move(where.values);
    return out;
}

void bind_sql_criteria(sql::Statement &s, const SqlCriteria &c, int first) {
    for (size_t i = 0; i < c.values.size(); ++i) {
        const SqlCriteria::Value &v = c.values[i];
        int at = first + static_cast<int>(i);
        if (v.number) s.bind(at, v.n);
        else s.bind_blob(at, v.bytes);
    }
}

bool add_sql_criteria_functions(sqlite3 *db) {
    return sqlite3_create_function(db, "upnp_compare", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, upnp_compare,
                                   nullptr, nullptr) == SQLITE_OK;
}

}  // namespace server
