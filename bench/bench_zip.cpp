// Times CZipTool::Extract (reporting its progress, as the engine has it do)
// against Info-ZIP unzip and bsdtar on two generated archives: about 200 MB
// in 5,000 files, and 50,000 tiny files.
//
//   bench_zip [repetitions] [work directory]
//
// Needs zip, unzip and bsdtar on the PATH.

#include "engine/ZipTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <unistd.h>

namespace {

struct Tree
{
    qint64 files = 0;
    qint64 bytes = 0;
};

// Half text that compresses well, half noise like machine code or images.
QByteArray fileContent(QRandomGenerator &random, qint64 size)
{
    static const char *const words[] = {"fixture", "channel", "dimmer", "scene", "preset", "universe",
                                        "cue", "fade", "strobe", "pan", "tilt", "gobo", "colour", "beam"};
    QByteArray data;
    data.reserve(size + 64);
    while (data.size() < size) {
        if (random.bounded(2)) {
            for (int i = 0; i < 64; ++i) {
                data += words[random.bounded(int(sizeof words / sizeof *words))];
                data += ' ';
                data += QByteArray::number(random.bounded(1000));
                data += i % 8 == 7 ? '\n' : ' ';
            }
        } else {
            quint32 noise[256];
            const int words32 = 128 + random.bounded(128);
            random.fillRange(noise, words32);
            data.append(reinterpret_cast<const char *>(noise), words32 * 4);
        }
    }
    data.truncate(size);
    return data;
}

Tree makeTree(const QString &root, const std::vector<qint64> &sizes, int filesPerDir, quint32 seed)
{
    QRandomGenerator random(seed);
    Tree tree;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int dir = int(i) / filesPerDir;
        const QString dirPath = QStringLiteral("%1/pkg/d%2/s%3").arg(root).arg(dir / 10).arg(dir % 10);
        if (i % filesPerDir == 0)
            QDir().mkpath(dirPath);
        QFile file(QStringLiteral("%1/f%2.dat").arg(dirPath).arg(i));
        const QByteArray data = fileContent(random, sizes[i]);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        ++tree.files;
        tree.bytes += data.size();
    }
    return tree;
}

// Sizes spread over three orders of magnitude, scaled to the total.
std::vector<qint64> spreadSizes(int count, qint64 total, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<double> raw(count);
    double sum = 0;
    for (double &r : raw) {
        r = std::exp(random.bounded(std::log(1000.0)));
        sum += r;
    }
    std::vector<qint64> sizes(count);
    for (int i = 0; i < count; ++i)
        sizes[i] = qint64(raw[i] / sum * double(total));
    return sizes;
}

std::vector<qint64> tinySizes(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<qint64> sizes(count);
    for (qint64 &s : sizes)
        s = random.bounded(600);
    return sizes;
}

bool run(const QString &program, const QStringList &args, const QString &dir = QString())
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, args);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

Tree measureTree(const QString &root)
{
    Tree tree;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++tree.files;
        tree.bytes += it.fileInfo().size();
    }
    return tree;
}

struct Tool
{
    const char *name;
    // Unpacks the archive out/package.zip into out.
    std::function<bool(const QString &out)> extract;
    std::vector<double> seconds;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void benchArchive(const char *title, const QString &work, const QString &archive, const Tree &source, int reps)
{
    // CZipTool reports its progress as the engine has it do.
    long long reports = 0;
    std::vector<Tool> tools = {
        {"CZipTool", [&reports](const QString &out) {
             CZipTool tool;
             tool.progress = [&reports](int) { ++reports; };
             return tool.Extract(out + "/package.zip");
         }, {}},
        {"unzip -q", [](const QString &out) {
             return run("unzip", {"-q", "-o", out + "/package.zip", "-d", out});
         }, {}},
        {"bsdtar -xf", [](const QString &out) {
             return run("bsdtar", {"-xf", out + "/package.zip", "-C", out});
         }, {}},
    };
    const QString out = work + "/out";
    for (int rep = 0; rep < reps; ++rep) {
        for (Tool &tool : tools) {
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            // A hard link: the archive lies in the target directory without a copy.
            if (::link(QFile::encodeName(archive).constData(), QFile::encodeName(out + "/package.zip").constData()) != 0)
                qFatal("cannot link the archive");
            ::sync();
            QElapsedTimer timer;
            timer.start();
            const bool ok = tool.extract(out);
            tool.seconds.push_back(timer.nsecsElapsed() / 1e9);
            QFile::remove(out + "/package.zip");
            const Tree result = measureTree(out + "/pkg");
            if (!ok || result.files != source.files || result.bytes != source.bytes)
                qFatal("%s extracted %lld files, %lld bytes (ok %d); expected %lld, %lld", tool.name, result.files,
                       result.bytes, ok, source.files, source.bytes);
        }
    }
    QDir(out).removeRecursively();

    std::printf("\n%s: %lld files, %.1f MB, archive %.1f MB, %d runs each\n", title, source.files,
                source.bytes / 1e6, QFileInfo(archive).size() / 1e6, reps);
    std::printf("  %-12s %10s %10s %12s\n", "tool", "median s", "best s", "files/s");
    for (const Tool &tool : tools)
        std::printf("  %-12s %10.3f %10.3f %12.0f\n", tool.name, median(tool.seconds),
                    *std::min_element(tool.seconds.begin(), tool.seconds.end()),
                    source.files / median(tool.seconds));
    const double ours = median(tools[0].seconds);
    std::printf("  ratio CZipTool / unzip:  %.2f (median), %.2f (best)\n", ours / median(tools[1].seconds),
                *std::min_element(tools[0].seconds.begin(), tools[0].seconds.end())
                    / *std::min_element(tools[1].seconds.begin(), tools[1].seconds.end()));
    std::printf("  ratio CZipTool / bsdtar: %.2f (median)\n", ours / median(tools[2].seconds));
    std::printf("  CZipTool progress reports: %lld a run\n", reports / reps);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int reps = args.size() > 1 ? qMax(1, args[1].toInt()) : 5;
    QTemporaryDir temp(args.size() > 2 ? args[2] + "/bench_zip-XXXXXX" : QDir::tempPath() + "/bench_zip-XXXXXX");
    if (!temp.isValid())
        qFatal("cannot create a work directory");
    const QString work = temp.path();
    std::printf("work directory %s\n", qPrintable(work));
    std::fflush(stdout);

    struct Case
    {
        const char *title;
        const char *name;
        std::vector<qint64> sizes;
        int filesPerDir;
    };
    const Case cases[] = {
        {"large files", "large", spreadSizes(5000, 200LL * 1000 * 1000, 7), 50},
        {"tiny files", "tiny", tinySizes(50000, 8), 50},
    };
    for (const Case &c : cases) {
        const QString src = work + "/src-" + c.name;
        const QString archive = work + "/" + c.name + ".zip";
        const Tree source = makeTree(src, c.sizes, c.filesPerDir, 11);
        if (!run("zip", {"-q", "-r", archive, "pkg"}, src))
            qFatal("zip failed");
        QDir(src).removeRecursively();
        benchArchive(c.title, work, archive, source, reps);
        std::fflush(stdout);
    }
    return 0;
}
