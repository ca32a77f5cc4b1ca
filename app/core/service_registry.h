#pragma once

#include "app/core/app_exception.h"
#include "app/core/error_text.h"

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace orv {

// A service asked for that was never built: a wiring fault, raised at
// start-up with the service's name instead of running without it.
ORV_DECLARE_EXCEPTION(MissingServiceError, AppException)
// A second service of one type.
ORV_DECLARE_EXCEPTION(DuplicateServiceError, AppException)

// Long-lived services by their type, each type at most once. Services go
// in the reverse of the order they came, so none outlives what it uses.
class ServiceRegistry {
public:
    ServiceRegistry() = default;
    ServiceRegistry(const ServiceRegistry&) = default;
    ServiceRegistry(ServiceRegistry&&) noexcept = default;
    ServiceRegistry& operator=(const ServiceRegistry&) = default;
    ServiceRegistry& operator=(ServiceRegistry&&) noexcept = default;
    ~ServiceRegistry()
    {
        while (!entries_.empty())
            entries_.pop_back();
    }

    template <typename T> static QString nameOf()
    {
        // The class's own name, without its namespaces.
        const QString name = demangledTypeName(typeid(T));
        const qsizetype cut = name.lastIndexOf(QLatin1String("::"));
        return cut < 0 ? name : name.mid(cut + 2);
    }

    template <typename T> void put(std::shared_ptr<T> service)
    {
        if (!service)
            throw MissingServiceError(QStringLiteral("no %1 to register").arg(nameOf<T>()));
        if (!index_.emplace(std::type_index(typeid(T)), entries_.size()).second)
            throw DuplicateServiceError(QStringLiteral("%1 was registered twice").arg(nameOf<T>()));
        entries_.push_back(Entry{nameOf<T>(), std::move(service)});
    }

    // The service; MissingServiceError naming it when it was never built.
    template <typename T> std::shared_ptr<T> get() const
    {
        auto found = find<T>();
        if (!found)
            throw MissingServiceError(QStringLiteral("%1 was never built").arg(nameOf<T>()));
        return found;
    }

    // Null when absent: for what a build may leave out or a caller may give.
    template <typename T> std::shared_ptr<T> find() const
    {
        auto it = index_.find(std::type_index(typeid(T)));
        return it == index_.end() ? nullptr : std::static_pointer_cast<T>(entries_[it->second].object);
    }

    template <typename T> bool contains() const { return index_.count(std::type_index(typeid(T))) > 0; }

    // The names of every registered service, sorted.
    QStringList names() const
    {
        QStringList out;
        for (const auto& entry : entries_)
            out << entry.name;
        out.sort();
        return out;
    }

private:
    struct Entry {
        QString name;
        std::shared_ptr<void> object;
    };
    std::vector<Entry> entries_;
    std::map<std::type_index, size_t> index_;
};

}  // namespace orv
