// The test browser itself: a page it opens from disk runs its script, sees
// real mouse and key events, and the client sees its errors and requests.
#include "HeadlessBrowser.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// The box covers x from 100 to 300 and y from 50 to 150. The handlers leave what they saw in
// globals of the window, where Evaluate can read it; the input's text is copied only when Enter
// arrives.
constexpr char kPage[] = R"(<!doctype html><html><head><style>
body { margin: 0; } #box { position: absolute; left: 100px; top: 50px; width: 200px; height: 100px; background: rgb(255, 0, 0); }
</style></head><body><div id="box"></div><input id="key">
<script>
window.clicks = [];
document.getElementById('box').addEventListener('click', e => clicks.push([e.clientX, e.clientY]));
window.hovered = false;
document.getElementById('box').addEventListener('mousemove', () => { hovered = true; });
window.entered = '';
document.getElementById('key').addEventListener('keydown', e => { if (e.key === 'Enter') entered = e.target.value; });
</script></body></html>)";

class THeadlessBrowserTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running. The page is complete on disk once
    // SetUp returns, as the local QFile flushes and closes when it is destroyed.
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        QFile file(Dir.filePath(QStringLiteral("page.html")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kPage);
        Url = QUrl::fromLocalFile(file.fileName()).toString();
    }
    QTemporaryDir Dir;
    QString Url;
};

TEST_F(THeadlessBrowserTest, DrivesAPageWithRealInput)
{
    SKIP_WITHOUT_BROWSER();
    THeadlessBrowser browser({640, 480});
    browser.Open(Url);
    EXPECT_EQ(browser.Evaluate(QStringLiteral("1 + 2")).toInt(), 3);
    // A promise is waited for, and its resolved value is the result.
    EXPECT_EQ(browser.Evaluate(QStringLiteral("Promise.resolve('later')")).toString(), QStringLiteral("later"));

    browser.MouseMove(150, 80);
    EXPECT_TRUE(browser.Evaluate(QStringLiteral("hovered")).toBool());
    browser.Click(20, 20); // outside the box
    browser.Click(120, 60);
    // Exactly one entry shows that the click at 20, 20 missed the box and that page coordinates
    // arrive unscaled.
    EXPECT_EQ(browser.Evaluate(QStringLiteral("JSON.stringify(clicks)")).toString(), QStringLiteral("[[120,60]]"));

    // Keys go to the focused element, so the input needs the focus before any typing.
    browser.Evaluate(QStringLiteral("document.getElementById('key').focus()"));
    browser.TypeText(QStringLiteral("Ключ 42"));
    browser.PressKey(QStringLiteral("Enter"));
    EXPECT_EQ(browser.Evaluate(QStringLiteral("entered")).toString(), QStringLiteral("Ключ 42"));

    const QImage shot = QImage::fromData(browser.Screenshot(), "PNG");
    // The size is asserted first, since reading pixels of an image that failed to load would be
    // invalid. The first pixel is the box's centre, the second bare page.
    ASSERT_EQ(shot.size(), QSize(640, 480));
    EXPECT_EQ(shot.pixel(200, 100), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(50, 300), qRgb(255, 255, 255));

    EXPECT_EQ(browser.RequestedUrls(), QStringList{Url});
    EXPECT_TRUE(browser.ConsoleErrors().isEmpty()) << browser.ConsoleErrors().join('\n').toStdString();
}

TEST_F(THeadlessBrowserTest, ReportsThePagesErrors)
{
    SKIP_WITHOUT_BROWSER();
    THeadlessBrowser browser({320, 240});
    browser.Open(Url);
    // An exception in the evaluated script surfaces in C++; the count of two below shows that it
    // is not listed among the console errors as well.
    EXPECT_THROW(browser.Evaluate(QStringLiteral("undefinedName.field")), std::runtime_error);
    // The timer's throw happens outside the evaluated expression, so it does not fail this call.
    // The promise of 50 ms holds Evaluate back until that error has been raised.
    browser.Evaluate(QStringLiteral("console.error('bad', 7); setTimeout(() => { throw new Error('late'); }); "
                                    "new Promise(r => setTimeout(r, 50))"));
    const QStringList errors = browser.ConsoleErrors();
    ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
    EXPECT_EQ(errors[0], QStringLiteral("bad 7"));
    EXPECT_TRUE(errors[1].contains(QStringLiteral("late"))) << errors[1].toStdString();
}

} // namespace
