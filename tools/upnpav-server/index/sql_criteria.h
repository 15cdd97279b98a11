// A Search's criteria as a condition of the index's query: the same objects
// the criteria's own judge (search_criteria.h) matches, found by SQLite over
// the indexed columns.  Every value of the criteria is bound, never written
// into the SQL text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "search_criteria.h"
#include "sqlite_db.h"

namespace server {

struct SqlCriteria {
    struct Value {
        bool number = false;
        int64_t n = 0;
        std::string bytes;  // bound as a blob
    };
    // A condition on "objects o" (and "objects p", its parent, when
    // uses_parent), never NULL; "1" for every object.
    std::string where;
    std::vector<Value> values;  // ?first, ?first+1, ...
    bool uses_parent = false;
    // An artist's or album's key decides which rows are read: the scope
    // is then only checked (+o.tpath), not taken for an index.
    bool keyed = false;
    // The criteria name no column, only what follows from the kind (the
    // class, res, properties no object has): then they hold exactly for
    // the rows whose kind is in this set (bit k: kind k).
    bool kinds_only = false;
    uint32_t kinds = 0;
};

// The condition of `criteria`, numbering its parameters from `first` on.
SqlCriteria sql_criteria(const media::SearchCriteria &criteria, int first);
// Binds the condition's values to a statement prepared from it; they stay
// owned by `c`, which must outlive the statement's use.
void bind_sql_criteria(sql::Statement &s, const SqlCriteria &c, int first);

// The functions the conditions call, on a connection that prepares them.
bool add_sql_criteria_functions(sqlite3 *db);

}  // namespace server
