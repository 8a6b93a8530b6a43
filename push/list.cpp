// The kinds of receiver the pushes know. Each is described in a file of its
// own in this folder; adding one is that file and a line here (two: its
// name, and its place in the list).
#include "push/kind.h"

namespace Push {

namespace Kinds {
Kind dingTalk();
Kind feishu();
Kind weCom();
Kind bark();
Kind telegram();
Kind gotify();
Kind ntfy();
Kind webhook();
} // namespace Kinds

const std::vector<Kind> &receiverKinds()
{
    // One line a kind, so that adding one touches one line; in the order the
    // page offers them (GET /rules), the group robots first.
    // clang-format off
    static const std::vector<Kind> list = {
        Kinds::dingTalk(),
        Kinds::feishu(),
        Kinds::weCom(),
        Kinds::bark(),
        Kinds::telegram(),
        Kinds::gotify(),
        Kinds::ntfy(),
        Kinds::webhook(),
    };
    // clang-format on
    return list;
}

const Kind &kindOf(ReceiverKind id)
{
    for (const Kind &k : receiverKinds())
        if (k.id() == id)
            return k;
    return receiverKinds().front(); // every kind a receiver is made with is listed (makeReceiver)
}

} // namespace Push
