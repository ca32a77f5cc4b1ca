#include "app/startup/wiring_screens.h"
#include "app/startup/service_locator.h"
#include "app/screens/account/models/account_screens.h"
#include "app/sync/account_service.h"
#include "app/sync/web_login.h"

namespace orv {

AccountScreens* makeAccountScreens(ServiceLocator& locator, QObject* parent)
{
    auto& services = locator.services();
    auto account = services.find<AccountService>();
    auto login = services.find<WebLoginService>();
    if (!account || !login)
        return nullptr;  // no backend in this build: no account sections
    // The cloud-sync section joins once the sync service is built.
    return new AccountScreens(*account, [login] { return login->signIn(); }, nullptr, parent);
}

}  // namespace orv
