#pragma once
// The fields of a receiver, [receiver.NAME] in the rules file: what the
// receivers' reader takes, the order the rules file's writer writes them
// in, what GET /rules gives and what the page's receivers form offers, all
// from this one table (receiverfields.cpp). The kinds of receiver are
// described in kind.h; a field some kinds take asks the kind's description.
#include "push/kind.h"

#include <QString>
#include <vector>

namespace Push {

// What a receiver's field holds, as the rules file writes it (a text in quotes each).
enum class ReceiverValue {
    KindName, // one of the kinds' names (list.cpp)
    Address, // an http:// or https:// address
    Text,
};

struct ReceiverField {
    const char *name; // as the rules file names it
    ReceiverValue value;
    // The kinds that take it: those whose description says so; nullptr: every kind.
    bool Kind::*takenWhere;
    // As secret as a password: typed unseen on the page, which is told only whether it is set.
    bool secret;
    const char *label; // the page's words for it
    const char *hint; // the page's words on what to give there; nullptr: none
    // Its value in a receiver, as the file writes it ("" for none).
    QString (*text)(const Receiver &receiver);

    bool takenBy(const Kind &kind) const { return !takenWhere || kind.*takenWhere; }
};

// Every field, in the order a receiver is written.
const std::vector<ReceiverField> &receiverFields();
// A field by its name, or nullptr for a field receivers do not have.
const ReceiverField *findReceiverField(const QString &name);

} // namespace Push
