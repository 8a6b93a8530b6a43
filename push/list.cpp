// The kinds of receiver the pushes know. Each is described in a file of its
// own in this folder; adding one is that file and a line here (two: its
// name, and its place in the list), with its value in ReceiverKind.
#include "push/kind.h"

namespace Push {

namespace Kinds {
Kind ntfy();
Kind webhook();
Kind dingTalk();
Kind feishu();
Kind weCom();
Kind bark();
Kind telegram();
Kind gotify();
} // namespace Kinds

const std::vector<Kind> &receiverKinds()
{
    // One line a kind, so that adding one touches one line.
    // clang-format off
    static const std::vector<Kind> list = {
        Kinds::ntfy(),
        Kinds::webhook(),
        Kinds::dingTalk(),
        Kinds::feishu(),
        Kinds::weCom(),
        Kinds::bark(),
        Kinds::telegram(),
        Kinds::gotify(),
    };
    // clang-format on
    return list;
}

const Kind &kindOf(ReceiverKind id)
{
    for (const Kind &k : receiverKinds())
        if (k.id == id)
            return k;
    return receiverKinds().front(); // every value of ReceiverKind is listed (tst_receivers)
}

} // namespace Push
