/*
 * Walks both name-ordered maps together, as in a merge, and reports each name once, in name order;
 * a name whose hash is the same on both sides reports nothing.
 */
#include "ChangeList.h"

namespace zq::configd {

std::vector<Change> Compare(const FileHashes& before, const FileHashes& after) {
    std::vector<Change> out;
    auto b = before.begin();
    auto a = after.begin();
    while (b != before.end() || a != after.end()) {
        // For example, before {a, b:h1} and after {b:h2, c} give Removed a, Changed b, Added c.
        if (a == after.end() || (b != before.end() && b->first < a->first)) {
            out.push_back({Change::Removed, b->first});
            ++b;
        } else if (b == before.end() || a->first < b->first) {
            out.push_back({Change::Added, a->first});
            ++a;
        } else {
            if (a->second != b->second) out.push_back({Change::Changed, a->first});
            ++a;
            ++b;
        }
    }
    return out;
}

}  // namespace zq::configd
