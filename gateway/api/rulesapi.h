#pragma once
#include "gateway/front/ownerkey.h"
#include "gateway/front/routetable.h"

#include <QString>
#include <functional>

namespace Gateway {

class RuleBook;

// The rules file as the page reads and changes it, for the owner alone:
//   GET /rules   {"version": "…", "rules": [{…}, …], "path", "fields",
//                "kinds"}, each rule with the file's own field names (and
//                "error" when the file holds a mistake), the fields and kinds
//                as the form offers them
//   PUT /rules   {"rules": [...]} with If-Match: the version read; the whole
//                list is replaced.
// A change is refused, and nothing written, when the file was changed since
// the version given was read or holds a mistake (409, "conflict": "changed"
// or "mistake": a hand edit is never lost), when a rule
// holds a mistake (400, naming the rule and the field) and when the body is
// no JSON. The file is written whole and in one step (a temporary file,
// flushed, swapped with it, the folder flushed), the version compared with
// the file swapped out, so that an edit landing meanwhile is swapped back
// (409) and the backup, rules.toml.bak, is exactly what was replaced. Both
// are the user's alone (mode 0600) whatever the file's mode was; when others
// could read it, `said` says so and the answer has "tightened": true. What
// was written goes to `book` at once, on its own thread.
using Said = std::function<void(const QString &)>;
void addRulesRoutes(RouteTable &routes, const QString &rulesPath, const OwnerKey &key, RuleBook &book,
                    const Said &said);

// At the start: removes what a run killed while writing the rules file left
// beside it (each may hold a receiver's secret), saying so; only files of the
// names the service gives them, the user's own, that no run is writing now.
void removeStaleRulesFiles(const QString &rulesPath, const Said &said);

// The version of a rules file's bytes as GET /rules gives it ("none" for no file).
QByteArray rulesVersion(const std::optional<QByteArray> &bytes);

} // namespace Gateway
