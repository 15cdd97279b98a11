// The views' tables and the containers of the full tree that are always
// there: what a database needs to hold the views, apart from the code that
// writes and reads them.
#pragma once

#include <string>

namespace server {
namespace views {

// `counted`: a vgroups row keeps its children's count; `tree`: the folder
// tree (of one kind of file: 'm', 'v', 'p'; 'f' all).
struct Fixed {
    const char *id, *parent, *title;
    bool counted;
    char tree;
};
struct FixedRange {
    const Fixed *first, *last;
    const Fixed *begin() const { return first; }
    const Fixed *end() const { return last; }
};
// In answer order.
FixedRange fixed_containers();
const Fixed *fixed(const std::string &id);

}  // namespace views
}  // namespace server
