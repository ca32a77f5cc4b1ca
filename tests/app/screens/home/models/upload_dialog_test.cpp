/*
 * Checks the upload dialog's model: the title suggested from a path, the wording for several
 * files, one file or a planned note, and the details sent on confirming. The raw texts are cleaned
 * up on confirm, and a dialog gives its answer once. The factory functions return plain pointers
 * that the caller must delete, hence the smart pointers.
 */
#include "app/screens/home/models/upload_dialog_model.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace orv;

// The last suffix alone is removed, so "a.b.wav" gives "a.b". When nothing or just spaces would be
// left, as with ".m4a" or "  .wav", the whole file name is kept.
TEST(UploadDialog, TitleFromFileName)
{
    const struct { const char* path; const char* want; } cases[] = {
        {"/home/a/주간 회의.m4a", "주간 회의"}, {"/x/.m4a", ".m4a"}, {"a.b.wav", "a.b"},
        {"/x/녹음 2.m4a", "녹음 2"}, {"/x/noext", "noext"}, {"/x/  .wav", "  .wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uploadTitleFromPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.want)) << c.path;
}

TEST(UploadDialog, UsesAndResult)
{
    std::unique_ptr<UploadDialogModel> three(UploadDialogModel::forFiles({u"a.wav"_qs, u"b.wav"_qs, u"c.wav"_qs}));
    EXPECT_FALSE(three->hasTitleField());
    EXPECT_EQ(three->filesLine(), u"파일 3개를 각각 노트로 만듭니다. 제목은 파일 이름입니다."_qs);
    QSignalSpy accepted(three.get(), &UploadDialogModel::accepted);
    // The title is ignored because this dialog has no title field. The second text is split at
    // commas and trimmed, and empty and repeated parts are dropped, leaving three. The blank third
    // text becomes no value.
    three->confirm(u"ignored"_qs, u"가, 나,\n가,, 다"_qs, u"   "_qs);
    three->confirm(u"again"_qs, {}, {});  // answered once
    ASSERT_EQ(accepted.count(), 1);
    const auto details = accepted[0][0].value<UploadDetails>();
    EXPECT_EQ(details, (UploadDetails{std::nullopt, {u"가"_qs, u"나"_qs, u"다"_qs}, std::nullopt}));

    std::unique_ptr<UploadDialogModel> one(UploadDialogModel::forFiles({u"/x/녹음 2.m4a"_qs}));
    EXPECT_TRUE(one->hasTitleField());
    EXPECT_EQ(one->initialTitle(), u"녹음 2"_qs);
    EXPECT_TRUE(one->filesLine().isEmpty());
    // With a title field, an empty title stays an empty string and does not become an absent one.
    // This keeps "left blank" apart from "not asked".
    EXPECT_EQ(uploadDetails(true, u""_qs, {}, u" 안건 "_qs), (UploadDetails{QString(), {}, u"안건"_qs}));

    std::unique_ptr<UploadDialogModel> planned(UploadDialogModel::forPlannedNote());
    EXPECT_EQ(planned->dialogTitle(), u"노트 미리 만들기"_qs);
    EXPECT_EQ(planned->confirmLabel(), u"만들기"_qs);
    EXPECT_TRUE(planned->hasTitleField());
    EXPECT_TRUE(planned->initialTitle().isEmpty());
    QSignalSpy rejected(planned.get(), &UploadDialogModel::rejected);
    planned->dismiss();
    EXPECT_EQ(rejected.count(), 1);
}
