/*
 * Makes GGUF test models on demand with a Python script and keeps them in a folder beside the
 * binaries, so a later call with the same arguments only returns the path.
 */
#include "tests/lm_runtime/gguf_fixture.h"

#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace orv::test {

QString llamaEngineDir() { return prebuiltDir() + "/llama"; }

QString ggufFixture(const QStringList& arguments) {
    const QString script = sourceDir() + "/scripts/fixtures/make_gguf.py";
    // The separator keeps {"ab", "c"} apart from {"a", "bc"}. The script's modification time is
    // part of the key, so editing the script leads to new files instead of stale ones.
    const QByteArray key = QCryptographicHash::hash(
        (arguments.join('\x1f') + QFileInfo(script).lastModified().toString(Qt::ISODateWithMs)).toUtf8(),
        QCryptographicHash::Sha1).toHex().left(16);
    const QString dir = binDir() + "/../test-fixtures";
    QDir().mkpath(dir);
    const QString path = dir + "/model-" + QString::fromLatin1(key) + ".gguf";
    if (QFileInfo::exists(path))
        return path;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANE_PREBUILT_DIR", prebuiltDir());
    p.setProcessEnvironment(env);
    QStringList args{script, path};
    args += arguments;
    p.start("/usr/bin/python3", args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // This marks the test as failed but does not end it, so callers check for the empty path.
        ADD_FAILURE() << "make_gguf.py failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return path;
}

}  // namespace orv::test
