#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <functional>
#include <memory>

namespace orv {

class GlossaryStore;
class LiveModelSource;
class ServiceLocator;
class SettingsScreens;
class SettingsServices;
class SupportServices;

// The settings page's services over the locator; the open panel is the
// host's unless another picker is given.
using FilePicker = std::function<QCoro::Task<QStringList>()>;
std::unique_ptr<SettingsServices> settingsServicesOf(ServiceLocator& locator, FilePicker picker = {});

// The settings family over the locator's real services: the settings page
// and glossary, the help page, the share contacts, the storage card.
class SettingsFamily {
public:
    explicit SettingsFamily(ServiceLocator& locator);
    ~SettingsFamily();

    SettingsScreens* screens() const { return screens_.get(); }

private:
    std::unique_ptr<SettingsServices> settingsServices_;
    std::unique_ptr<SupportServices> supportServices_;
    std::shared_ptr<GlossaryStore> glossary_;
    std::unique_ptr<LiveModelSource> liveSource_;
    // Made last, so it goes first: its models refer to the above.
    std::unique_ptr<SettingsScreens> screens_;
};

}  // namespace orv
