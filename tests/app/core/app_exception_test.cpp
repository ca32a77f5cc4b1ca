/*
 * Checks that an exception type made by the declaring macro prints as its type name, a colon and
 * the message, while message() stays bare.
 */
#include "app/core/app_exception.h"

#include <gtest/gtest.h>

namespace orv {
ORV_DECLARE_EXCEPTION(SampleException, AppException)
}

TEST(AppException, TextFormIsTypeColonMessage)
{
    const orv::SampleException e(QStringLiteral("디스크가 가득 찼습니다"));
    EXPECT_EQ(e.toString(), QStringLiteral("SampleException: 디스크가 가득 찼습니다"));
    EXPECT_EQ(QString::fromUtf8(e.what()), e.toString());
    EXPECT_EQ(e.message(), QStringLiteral("디스크가 가득 찼습니다"));
}
