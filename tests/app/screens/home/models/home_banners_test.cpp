// Banners, the tips and uses of the calendar column, and the pager.

#include "app/screens/home/models/home_view_model.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/home/models/pager_model.h"
#include "app/screens/home/models/reduced_motion.h"
#include "tests/app/screens/home/fakes.h"

#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace orv;
using orv::test::FakeHome;
using orv::test::FakeMeeting;

namespace {

// The view model keeps pointers to the three objects above it, so they are declared first: members
// are built in this order and destroyed in reverse.
struct Banners : ::testing::Test {
    FakeHome source;
    FakeMeeting meeting;
    NavigationState nav;
    HomeViewModel vm{&source, &meeting, &nav};
    QStringList opened;

    void SetUp() override
    {
        // Replaces the real opener, so no browser starts. It reports success each time, which
        // means a false from openBanner comes from the address check and not from the opener.
        vm.setUrlOpener([this](const QString& url) {
            opened << url;
            return true;
        });
    }
};

}  // namespace

TEST(BannerTooltip, HostOnlyForValidAddressesWithAHost)
{
    // The host appears in lower case and without its port. Addresses that have no host, such as
    // mailto, a bare fragment or a local file, leave the label alone, as do malformed ones like
    // the unclosed bracket or the space in the host.
    const struct { const char* target; const char* want; } cases[] = {
        {"https://kestrin.net/orvane/#features", "보기 (kestrin.net)"},
        {"HTTP://Docs.Kestrin.NET:8080/a?b=1", "보기 (docs.kestrin.net)"},
        {"mailto:team@kestrin.net", "보기"},
        {"#trust-h", "보기"},
        {"file:///tmp/page.html", "보기"},
        {"", "보기"},
        {"https://[::1", "보기"},
        {"http://exa mple.com/", "보기"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bannerTooltip(u"보기"_qs, QString::fromUtf8(c.target)), QString::fromUtf8(c.want)) << c.target;
}

TEST(BannerPicture, StillPictureWhenMotionIsReduced)
{
    const struct { const char* image; bool reduced; const char* want; } cases[] = {
        {"voice", false, "assets/banners/voice_animated.webp"},
        {"voice", true, "assets/banners/voice.png"},
        {"security", false, "assets/banners/security_animated.webp"},
        {"devices", true, "assets/banners/devices.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bannerPicture(QString::fromUtf8(c.image), c.reduced), QString::fromUtf8(c.want));
}

TEST(ReducedMotion, PortalValue)
{
    // The portal says whether animations are enabled, so the answer is the opposite of its value.
    // Read returns the value in two variant layers and ReadOne in one, so unwrapping has to go on
    // until no layer is left. Anything that is not a real boolean, even the text "false", leaves
    // motion on.
    const struct { const char* name; QVariant value; bool reduced; } cases[] = {
        {"animations on", QVariant(true), false},
        {"animations off", QVariant(false), true},
        {"Read wraps twice", QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(false)))), true},
        {"ReadOne wraps once", QVariant::fromValue(QDBusVariant(true)), false},
        {"not a boolean", QVariant(u"false"_qs), false},
        {"no value", QVariant(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reducedMotionFromPortalValue(c.value), c.reduced) << c.name;
}

TEST_F(Banners, TargetsTooltipsAndKeys)
{
    const struct { const char* key; const char* label; const char* target; } want[] = {
        {"banner-voice", "AI 음성인식 알아보기", "https://kestrin.net/orvane/#features"},
        {"banner-security", "데이터 보안 알아보기", "https://kestrin.net/orvane/#trust-h"},
        {"banner-devices", "모든 디바이스에서 회의록 보기", "https://kestrin.net/orvane/#features"},
    };
    // As the cards read them: the rows of the banners' list model.
    const RowListModel* banners = vm.bannersModel();
    // Stops the test here if the count is off, since the loop reads three rows by index.
    ASSERT_EQ(banners->rowCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(banners->value(i, "key").toString(), QString::fromUtf8(want[i].key));
        EXPECT_EQ(banners->value(i, "label").toString(), QString::fromUtf8(want[i].label));
        EXPECT_EQ(banners->value(i, "target").toString(), QString::fromUtf8(want[i].target));
        EXPECT_EQ(banners->value(i, "tooltip").toString(), QString::fromUtf8(want[i].label) + u" (kestrin.net)"_qs);
    }
}

TEST_F(Banners, OnlyWebAddressesOpen)
{
    // Only http and https pass, after surrounding spaces are trimmed. An address without a scheme
    // is refused rather than completed, and a refused one must not reach the opener at all, which
    // the size check below confirms.
    const struct { const char* target; bool opens; } cases[] = {
        {"https://kestrin.net/orvane/#features", true},
        {"http://kestrin.net/orvane/", true},
        {"  https://kestrin.net/  ", true},
        {"mailto:team@kestrin.net", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://kestrin.net/file", false},
        {"kestrin.net/orvane", false},
        {"https://[::1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        opened.clear();
        EXPECT_EQ(vm.openBanner(QString::fromUtf8(c.target)), c.opens) << c.target;
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.target;
    }
}

TEST_F(Banners, ReducedMotionSwapsPicturesAndFindsInstalledFiles)
{
    QSignalSpy changed(&vm, &HomeViewModel::bannersChanged);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath(u"assets/banners"_qs));
    // Only this one picture exists under the root. An empty file is enough, because the model
    // looks for the file and does not decode it.
    QFile still(root.path() + u"/assets/banners/voice.png"_qs);
    ASSERT_TRUE(still.open(QIODevice::WriteOnly));
    still.close();
    vm.setAssetRoot(root.path());

    // The same banner is first without its file and then with it, so the URL has to be worked out
    // again when the picture changes.
    const struct { bool reduced; const char* picture; bool installed; } cases[] = {
        {false, "assets/banners/voice_animated.webp", false},
        {true, "assets/banners/voice.png", true},
    };
    for (const auto& c : cases) {
        vm.setReducedMotion(c.reduced);
        const HomeBanner voice = vm.banners()[0];
        EXPECT_EQ(voice.picture, QString::fromUtf8(c.picture));
        EXPECT_EQ(vm.bannersModel()->value(0, "picture").toString(), QString::fromUtf8(c.picture));
        // A missing file gives no URL: the card keeps its placeholder.
        const QString url = vm.bannersModel()->value(0, "pictureUrl").toString();
        if (c.installed)
            EXPECT_EQ(QUrl(url).toLocalFile(), root.path() + u'/' + QString::fromUtf8(c.picture));
        else
            EXPECT_TRUE(url.isEmpty()) << url.toStdString();
        EXPECT_TRUE(vm.banners()[1].pictureUrl.isEmpty());  // security not installed
    }
    // A lower bound, since setting the root may signal too; what matters is that the view hears
    // about the changes.
    EXPECT_GE(changed.count(), 2);
}

TEST(ReducedMotion, ViewModelStartsFromTheDesktopValue)
{
    FakeHome source;
    for (bool reduced : {true, false}) {
        // The desktop value is shared by the whole process and read when a view model is built, so
        // it is set before the constructor runs.
        setDesktopReducedMotion(reduced);
        // The meeting and navigation may be null; banners and tips do not need them.
        HomeViewModel vm(&source, nullptr, nullptr);
        EXPECT_EQ(vm.reducedMotion(), reduced);
        EXPECT_EQ(vm.banners()[2].picture,
                  reduced ? u"assets/banners/devices.png"_qs : u"assets/banners/devices_animated.webp"_qs);
    }
    // Clears the shared value again, so tests that run later do not inherit the last one.
    setDesktopReducedMotion(std::nullopt);
}

TEST(HomeTips, TipsAndUsesInOrder)
{
    // The texts are spelled out here instead of being taken from homeTips(), so a changed word or
    // a changed order shows up as a failure.
    const std::pair<const char*, const char*> tips[] = {
        {"화자별 음성 기록", "회의가 끝나면 화자를 나눠 다시 받아 적습니다. 이름표를 눌러 참석자 이름을 붙입니다."},
        {"중요한 순간 북마크", "녹음 막대나 재생 막대의 북마크 단추로 표시하고, 음성 기록 위 [북마크]에서 모아 보고 찾아갑니다."},
        {"강조할 내용 하이라이트",
         "문장에서 글자를 고르고 줄 오른쪽 형광펜(또는 오른쪽 클릭 > 하이라이트)으로 칠해 두고 [북마크]에서 모아 봅니다."},
        {"녹음 중 실시간 메모", "노트 오른쪽 메모 칸에 쓰면 쓴 시각이 함께 남습니다."},
        {"회의 자료와 용어 사전",
         "회의 전에 개요·자료를 올리고 용어 사전을 채우면 음성 인식이 그 용어를 더 잘 알아듣고, 회의가 끝나면 AI가 잘못 받아 "
         "적은 용어를 고칩니다."},
        {"템플릿 요약",
         "노트 오른쪽 칸의 [템플릿 선택]에서 회의록, 강의 노트, 인터뷰, 1:1 미팅 등 기본 양식이나 내 템플릿으로 다시 요약합니다."},
    };
    const std::pair<const char*, const char*> uses[] = {
        {"회의록", "녹음하면 화자별 음성 기록과 AI 요약, 할 일이 자동으로 정리됩니다."},
        {"고객 상담·인터뷰", "참석자 이름을 붙이고 대화 비율로 누가 얼마나 말했는지 봅니다."},
        {"강의·세미나", "북마크와 하이라이트로 중요한 대목을 표시하고 나중에 그 자리부터 다시 듣습니다."},
        {"녹음 파일 정리", "휴대폰이나 녹음기 파일을 올리면 같은 방식으로 정리됩니다."},
    };
    ASSERT_EQ(homeTips().size(), 6);
    // A set drops repeats, so six entries at the end prove six different icons.
    QSet<QString> icons;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(homeTips()[i].title, QString::fromUtf8(tips[i].first));
        EXPECT_EQ(homeTips()[i].text, QString::fromUtf8(tips[i].second));
        icons.insert(homeTips()[i].icon);
    }
    EXPECT_EQ(icons.size(), 6);  // each tip has its own icon
    ASSERT_EQ(homeUses().size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(homeUses()[i], (InfoEntry{QString::fromUtf8(uses[i].first), QString::fromUtf8(uses[i].second)}));
}

TEST(HomeTips, DialogContents)
{
    FakeHome source;
    // Fixes the shared motion setting for the length of this test, so the view model does not
    // depend on the machine; the last line clears it.
    setDesktopReducedMotion(false);
    HomeViewModel vm(&source, nullptr, nullptr);
    const RowListModel* rows = vm.tipsModel();
    ASSERT_EQ(rows->rowCount(), 6);
    // Fetched once and read again after each showTip and showUses: the view model refills the same
    // list model, so a view can stay bound to it.
    const RowListModel* entries = vm.infoEntriesModel();
    for (int i = 0; i < rows->rowCount(); ++i) {
        EXPECT_EQ(rows->value(i, "key").toString(), u"home-tip-"_qs + QString::number(i));
        EXPECT_EQ(rows->value(i, "icon").toString(), homeTips()[i].icon);
        EXPECT_EQ(rows->value(i, "title").toString(), homeTips()[i].title);
        // A tip's dialog: titled with the tip, one entry without a heading.
        vm.showTip(i);
        EXPECT_EQ(vm.infoTitle(), homeTips()[i].title);
        ASSERT_EQ(entries->rowCount(), 1);
        EXPECT_TRUE(entries->value(0, "heading").toString().isEmpty());
        EXPECT_EQ(entries->value(0, "text").toString(), homeTips()[i].text);
    }
    // One index below the first and one past the last: both give empty content instead of reading
    // outside the list.
    EXPECT_EQ(homeTipContent(-1), InfoContent{});
    EXPECT_EQ(homeTipContent(6), InfoContent{});
    vm.showTip(6);  // nothing to show: an empty dialog
    EXPECT_EQ(vm.info(), InfoContent{});

    vm.showUses();
    EXPECT_EQ(vm.infoTitle(), u"Orvane 이럴 때 써 보세요"_qs);
    // Tips and uses share one dialog. A tip has its heading in the title only, while the uses
    // bring four entries, each with a heading of its own.
    ASSERT_EQ(entries->rowCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries->value(i, "heading").toString(), homeUses()[i].heading);
        EXPECT_EQ(entries->value(i, "text").toString(), homeUses()[i].text);
    }
    EXPECT_EQ(vm.info(), homeUsesContent());
    setDesktopReducedMotion(std::nullopt);
}

namespace {

// "[n]" marks the current page, "…" a gap.
QString pagerText(const PagerModel& pager)
{
    // Turns the entries into one line of text, so a whole pager can be compared with a single
    // string; page index 4 of 10 reads "1 … 3 4 [5] 6 7 … 10".
    QStringList parts;
    for (const auto& e : pager.entries())
        parts << (e.gap ? u"…"_qs : e.current ? u'[' + e.label + u']' : e.label);
    return parts.join(u' ');
}

}  // namespace

TEST(PagerModelView, PagesGapsAndButtons)
{
    // Pages count from 0 and labels from 1. The previous button is off on the first page, the next
    // button on the last, and both on a single page.
    const struct { int page, count; const char* text; bool prev, next; } cases[] = {
        {0, 10, "[1] 2 3 … 10", false, true},
        {4, 10, "1 … 3 4 [5] 6 7 … 10", true, true},
        {5, 10, "1 … 4 5 [6] 7 8 … 10", true, true},
        {9, 10, "1 … 8 9 [10]", true, false},
        {0, 2, "[1] 2", false, true},
        {1, 2, "1 [2]", true, false},
        {0, 1, "[1]", false, false},
    };
    for (const auto& c : cases) {
        PagerModel pager;
        // The count goes in before the page, because the page is held within the count.
        pager.setPageCount(c.count);
        pager.setPage(c.page);
        EXPECT_EQ(pagerText(pager), QString::fromUtf8(c.text)) << c.page << "/" << c.count;
        EXPECT_EQ(pager.prevEnabled(), c.prev) << c.page << "/" << c.count;
        EXPECT_EQ(pager.nextEnabled(), c.next) << c.page << "/" << c.count;
        for (const auto& e : pager.entries())
            EXPECT_EQ(e.enabled, !e.gap && !e.current);  // only other pages can be pressed
    }
}

TEST(PagerModelView, ItemsCarryKeysOfTheirIndex)
{
    PagerModel pager;
    pager.setPageCount(10);
    pager.setPage(5);
    QStringList keys;
    const RowListModel* items = pager.items();
    // Gaps are skipped, as they stand for no page. Keys follow the page index and not the position
    // in the row, so the current page 6 has the key pager-5 wherever it is drawn.
    for (int i = 0; i < items->rowCount(); ++i)
        if (!items->value(i, "gap").toBool()) {
            keys << items->value(i, "key").toString();
            EXPECT_EQ(items->value(i, "key").toString(), u"pager-"_qs + items->value(i, "page").toString());
            EXPECT_EQ(items->value(i, "selectable").toBool(), !items->value(i, "current").toBool());
        }
    EXPECT_EQ(keys, (QStringList{u"pager-0"_qs, u"pager-3"_qs, u"pager-4"_qs, u"pager-5"_qs, u"pager-6"_qs,
                                 u"pager-7"_qs, u"pager-9"_qs}));
}

TEST(PagerModelView, PressesAskTheOwner)
{
    PagerModel pager;
    pager.setPageCount(10);
    pager.setPage(4);
    QSignalSpy asked(&pager, &PagerModel::pageChanged);
    // A press only emits the wanted page; the pager does not move by itself. That is why prev and
    // next give 3 and 5 even after select(7): both still start from page 4. The current page and
    // the two indexes outside 0 to 9 emit nothing.
    pager.select(7);
    pager.select(4);   // current page
    pager.select(10);  // out of range
    pager.select(-1);
    pager.prev();
    pager.next();
    ASSERT_EQ(asked.count(), 3);
    EXPECT_EQ(asked[0][0].toInt(), 7);
    EXPECT_EQ(asked[1][0].toInt(), 3);
    EXPECT_EQ(asked[2][0].toInt(), 5);
    EXPECT_EQ(pager.page(), 4);  // the owner decides

    // Setting the page from outside is silent, otherwise an owner answering pageChanged with
    // setPage would trigger it again. The count stays at 3 through both calls and both blocked
    // presses.
    pager.setPage(0);
    pager.prev();
    pager.setPage(9);
    pager.next();
    EXPECT_EQ(asked.count(), 3);  // no page before the first or after the last
}

TEST(PagerModelView, PageStaysWithinTheCount)
{
    PagerModel pager;
    pager.setPageCount(10);
    pager.setPage(9);
    // Shrinking the list pulls the page back to the new last one: index 9 becomes 2 when three
    // pages are left.
    pager.setPageCount(3);
    EXPECT_EQ(pager.page(), 2);
    pager.setPage(-4);
    EXPECT_EQ(pager.page(), 0);
    // A count of 0 is raised to 1, so an empty list still shows page 1 and page index 0 stays
    // valid.
    pager.setPageCount(0);
    EXPECT_EQ(pager.pageCount(), 1);
    EXPECT_EQ(pagerText(pager), u"[1]"_qs);
}
