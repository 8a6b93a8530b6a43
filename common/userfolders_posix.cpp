#include "common/userfolders.h"

namespace Common {

UserFolders userFolders()
{
    return {QStringLiteral("/.config"), QStringLiteral("/.local/state")};
}

} // namespace Common
