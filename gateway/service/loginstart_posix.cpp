/*
 * Turns following the login start into a no-op that reports no rewrite.
 */
#include "gateway/service/loginstart.h"

namespace Gateway {

bool followLoginStart(const QString &)
{
    return false;
}

} // namespace Gateway
