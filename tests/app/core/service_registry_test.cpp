/*
 * Checks a registry that stores shared services under their static type and hands them back by
 * that type. Failed lookups and bad registrations throw errors, while find and contains let a
 * caller ask without an exception. The last test watches destructors to confirm that services are
 * released in the reverse of the order they were put in.
 */
#include "app/core/service_registry.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

struct Catalog {
    int models = 3;
};
struct Downloader {};
struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};

TEST(ServiceRegistry, FindsEachServiceByItsOwnType)
{
    ServiceRegistry r;
    auto catalog = std::make_shared<Catalog>();
    r.put(catalog);
    r.put<Base>(std::make_shared<Derived>());

    EXPECT_EQ(r.get<Catalog>(), catalog);
    EXPECT_EQ(r.find<Catalog>()->models, 3);
    EXPECT_TRUE(r.contains<Base>());
    // Registered under the type it was put as, not its dynamic type.
    EXPECT_FALSE(r.contains<Derived>());
    EXPECT_EQ(r.find<Downloader>(), nullptr);
    // The names come back sorted, since Catalog was put in first, and without their namespace.
    EXPECT_EQ(r.names(), QStringList({"Base", "Catalog"}));
}

TEST(ServiceRegistry, AMissingServiceFailsNamingIt)
{
    ServiceRegistry r;
    try {
        r.get<Downloader>();
        FAIL() << "no error";
    } catch (const MissingServiceError& e) {
        EXPECT_EQ(e.toString(), QStringLiteral("MissingServiceError: Downloader was never built"));
    }
}

TEST(ServiceRegistry, ASecondOrAnEmptyServiceIsAWiringFault)
{
    ServiceRegistry r;
    r.put(std::make_shared<Catalog>());
    EXPECT_THROW(r.put(std::make_shared<Catalog>()), DuplicateServiceError);
    EXPECT_THROW(r.put(std::shared_ptr<Downloader>()), MissingServiceError);
    // The refused null must leave no entry behind.
    EXPECT_FALSE(r.contains<Downloader>());
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

struct Journal : std::vector<QString> {};
// The number makes each step a different type, so one registry can hold three of them. Each writes
// its number when it is destroyed.
template <int N> struct Step {
    std::shared_ptr<Journal> journal;
    ~Step() { journal->push_back(QString::number(N)); }
};

// A service may use what was built before it until its own end.
TEST(ServiceRegistry, ServicesEndInTheReverseOfTheOrderTheyCame)
{
    auto journal = std::make_shared<Journal>();
    {
        ServiceRegistry r;
        // The order 2, 1, 3 is deliberately unsorted: its reverse, 3, 1, 2, can't come from
        // sorting by type or number.
        r.put(std::make_shared<Step<2>>(Step<2>{journal}));
        r.put(std::make_shared<Step<1>>(Step<1>{journal}));
        r.put(std::make_shared<Step<3>>(Step<3>{journal}));
        // Each put builds a temporary Step that is copied and then destroyed, which writes its
        // number too early.
        journal->clear();  // the temporaries above
    }
    EXPECT_EQ(*journal, (Journal{{"3", "1", "2"}}));
}

}  // namespace
}  // namespace orv
