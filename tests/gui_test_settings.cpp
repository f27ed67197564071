// The window's settings and help commands, offscreen: start with a settings file, change, close,
// start again; erasing the logins; bad values; the log opened in an editor; About.
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "gui_form1.h"
#include "help.h"
#include "password_cipher.h"
#include "settings_file.h"
#include "support/test_env.h"

namespace {

using namespace torvan;
using torvan::test::TempDir;

// One message the window passed to its presenter. kind records which presenter method was called,
// and withIcon is only ever set by Information.
struct Shown {
    enum Kind { Information, Warning, Confirmation, Error } kind;
    QString text;
    bool withIcon = false;
};

// Stands in for the window's dialogs so the tests never block. Each call is appended to a vector
// owned by the fixture, so that vector must outlive the presenter.
class RecordingPresenter : public MessagePresenter {
public:
    explicit RecordingPresenter(std::vector<Shown> &shown) : shown_(shown) {}
    void Information(QWidget *, const QString &text, bool withIcon) override {
        shown_.push_back({Shown::Information, text, withIcon});
    }
    void Warning(QWidget *, const QString &text) override { shown_.push_back({Shown::Warning, text}); }
    int Confirmation(QWidget *, const QString &text) override {
        shown_.push_back({Shown::Confirmation, text});
        // Gives every confirmation the same answer, 2, so no test ever waits for input.
        return 2;
    }
    void Error(QWidget *, const QString &text) override { shown_.push_back({Shown::Error, text}); }

private:
    std::vector<Shown> &shown_;
};

// Reads the whole file in binary mode, so line endings are compared byte for byte. A file that
// cannot be opened yields an empty string.
std::string Slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class SettingsWindow : public ::testing::Test {
protected:
    // The presenter is swapped in before show(). processEvents lets whatever the window does on
    // showing run before the test inspects its widgets.
    std::unique_ptr<TForm1> Start() {
        auto form = std::make_unique<TForm1>(exe);
        form->Presenter = std::make_unique<RecordingPresenter>(shown);
        form->show();
        QApplication::processEvents();
        return form;
    }
    // close() runs before the window is destroyed. The tests read the settings file only after
    // this returns, expecting it to be written by then.
    void Close(std::unique_ptr<TForm1> &form) {
        form->close();
        form.reset();
    }
    static bool Checked(const QListWidget *list, int i) { return list->item(i)->checkState() == Qt::Checked; }
    static void Check(QListWidget *list, int i, bool on) {
        list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }

    TempDir dir;
    std::string exe = dir.file("torvan");
    // The settings file sits beside the exe path inside a fresh temporary directory, so tests
    // never share or leave behind settings.
    std::string ini = dir.file("torvan.ini");
    std::vector<Shown> shown;
};

// The settings written into the file are restored on the first start. Then every control changed
// here must come back after a close and a second start, and no password may appear in plain text
// in the file.
TEST_F(SettingsWindow, EverythingSetIsBackAtTheNextStart) {
    // The target password is stored encrypted, so seeing it in Edit14 proves it is decrypted on
    // load.
    std::ofstream(ini)
        << "[Desktop]\nSize=40,50,760,580\nPageIndex=1\n"
        << "[Migrate]\nTarget-DBPassword=" << EncryptPassword("target secret") << "\n"
        << "[General]\nSaveLoginParameters=1\nFixFSSCharacterSet=WIN1252\nDefaultPassword=other\n";
    auto form = Start();
    EXPECT_EQ(form->geometry(), QRect(40, 50, 760, 580));
    EXPECT_EQ(form->JvPageList1->currentIndex(), 1);
    EXPECT_EQ(form->Edit14->text(), QString("target secret"));
    EXPECT_EQ(form->FixFSSCharacterSet, "WIN1252");
    EXPECT_EQ(form->DefaultPassword, "other");
    EXPECT_TRUE(form->CheckBox1->isChecked());

    form->setGeometry(60, 70, 780, 590);
    form->JvPageList1->setCurrentIndex(0);
    form->JvPageControl1->setCurrentIndex(2);
    form->Edit3->setText("db.example");
    form->Edit1->setText("ADMIN");
    // A password with non-ASCII bytes checks that the round trip keeps them unchanged.
    form->Edit2->setText("pack \xC5\x99 secret");
    form->ComboBox4->setCurrentIndex(2);
    Check(form->CheckListBox3, 1, true);
    Check(form->CheckListBox1, 0, true);
    Check(form->CheckListBox1, 6, true);
    form->CheckBox4->setChecked(true);
    Check(form->CheckListBox2, 4, false);
    Check(form->CheckListBox2, 8, true);
    form->ComboBox1->setCurrentIndex(4);
    form->CheckBox5->setChecked(true);
    form->ComboBox3->setCurrentIndex(3);
    form->ComboBox2->setCurrentIndex(1);
    form->RadioButton2->setChecked(true);
    form->CheckBox2->setChecked(true);
    form->Edit10->setText("SRC");
    form->Edit11->setText("source secret");
    form->CheckBox3->setChecked(true);
    form->Edit13->setText("TGT");
    // Clearing the loaded target password checks that an empty value is saved as empty rather than
    // kept from the file.
    form->Edit14->setText("");
    form->ButtonedEdit7->setText("/usr/lib/firebird/bin");
    Close(form);

    const std::string text = Slurp(ini);
    // Edit2, Edit11 and the cleared target all held text containing "secret", so finding none
    // proves every password is stored encrypted.
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    // FixFSSCharacterSet has no control on the form, so the value read in must be written back
    // unchanged.
    EXPECT_NE(text.find("FixFSSCharacterSet=WIN1252"), std::string::npos);

    form = Start();
    EXPECT_EQ(form->geometry(), QRect(60, 70, 780, 590));
    EXPECT_EQ(form->JvPageList1->currentIndex(), 0);
    EXPECT_EQ(form->JvPageControl1->currentIndex(), 2);
    EXPECT_EQ(form->Edit3->text(), QString("db.example"));
    EXPECT_EQ(form->Edit1->text(), QString("ADMIN"));
    EXPECT_EQ(form->Edit2->text().toStdString(), "pack \xC5\x99 secret");
    EXPECT_EQ(form->ComboBox4->currentIndex(), 2);
    EXPECT_TRUE(Checked(form->CheckListBox3, 1));
    EXPECT_FALSE(Checked(form->CheckListBox3, 0));
    EXPECT_TRUE(Checked(form->CheckListBox1, 0) && Checked(form->CheckListBox1, 6));
    EXPECT_FALSE(Checked(form->CheckListBox1, 1));
    EXPECT_TRUE(form->CheckBox4->isChecked());
    EXPECT_FALSE(Checked(form->CheckListBox2, 4));
    // Item 5 of CheckListBox2 was never touched and keeps its designed checked state, as the
    // empty-file test shows.
    EXPECT_TRUE(Checked(form->CheckListBox2, 5) && Checked(form->CheckListBox2, 8));
    EXPECT_EQ(form->ComboBox1->currentText(), QString("16384"));
    EXPECT_TRUE(form->CheckBox5->isChecked());
    EXPECT_EQ(form->ComboBox3->currentText(), QString("11.2"));
    EXPECT_EQ(form->ComboBox2->currentText(), QString("1024"));
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_TRUE(form->CheckBox2->isChecked());
    EXPECT_EQ(form->Edit10->text(), QString("SRC"));
    EXPECT_EQ(form->Edit11->text(), QString("source secret"));
    EXPECT_TRUE(form->CheckBox3->isChecked());
    EXPECT_EQ(form->Edit13->text(), QString("TGT"));
    EXPECT_EQ(form->Edit14->text(), QString(""));
    EXPECT_EQ(form->ButtonedEdit7->text(), QString("/usr/lib/firebird/bin"));
    // Stays on because the file set SaveLoginParameters=1. The login fields above only survive
    // because of it.
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_TRUE(shown.empty());
}

// With no settings file, the window shows its designed defaults. Closing it creates the file
// readable and writable by the owner only.
TEST_F(SettingsWindow, EmptyFileGivesTheDesignedStartAndAPrivateFile) {
    auto form = Start();
    EXPECT_EQ(form->JvPageList1->currentIndex(), 0);
    EXPECT_EQ(form->JvPageControl1->currentIndex(), 0);
    for (int i = 0; i < form->CheckListBox2->count(); ++i)
        EXPECT_EQ(Checked(form->CheckListBox2, i), i == 4 || i == 5) << i;
    EXPECT_EQ(form->ComboBox1->currentText(), QString("8192"));
    EXPECT_EQ(form->ComboBox3->currentText(), QString("11.1"));
    EXPECT_EQ(form->ComboBox2->currentText(), QString("<same as source>"));
    EXPECT_TRUE(form->RadioButton1->isChecked());
    EXPECT_EQ(form->FixFSSCharacterSet, "WIN1250");
    // Starting alone must not create the file; only closing writes it.
    EXPECT_FALSE(std::filesystem::exists(ini));
    Close(form);
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // Masking with 0777 keeps just the permission bits. 0600 means no group or other access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsWindow, SwitchingSaveLoginOffErasesAtOnceAndClosingWritesThemEmpty) {
    auto form = Start();
    form->CheckBox1->setChecked(true);
    form->Edit3->setText("db.example");
    form->Edit2->setText("pw");
    form->Edit10->setText("SRC");
    form->Edit11->setText("source pw");
    Close(form);

    form = Start();
    EXPECT_EQ(form->Edit2->text(), QString("pw"));
    // click() emits clicked as a user's click would, which setChecked does not.
    form->CheckBox1->click(); // off
    {
        // Read while the window is still open, which proves the logins are erased at the click and
        // not at close.
        const SettingsFile now(ini);
        EXPECT_FALSE(now.SectionExists("Pack-Login"));
        EXPECT_FALSE(now.ValueExists("Migrate", "Source-DBUserName"));
        EXPECT_FALSE(now.ValueExists("Migrate", "Source-DBPassword"));
    }
    Close(form);

    // After closing, the login section exists again with empty values. The source user name is
    // kept while the source password is emptied.
    const SettingsFile after(ini);
    EXPECT_TRUE(after.SectionExists("Pack-Login"));
    EXPECT_EQ(after.ReadString("Pack-Login", "Server", "?"), "");
    EXPECT_EQ(after.ReadString("Pack-Login", "DBPassword", "?"), "");
    EXPECT_EQ(after.ReadString("Migrate", "Source-DBPassword", "?"), "");
    EXPECT_EQ(after.ReadString("Migrate", "Source-DBUserName", "?"), "SRC");
}

TEST_F(SettingsWindow, ClosingMaximisedStoresTheNormalRectangle) {
    std::ofstream(ini) << "[Desktop]\nSize=30,40,730,560\n";
    auto form = Start();
    form->showMaximized();
    QApplication::processEvents();
    ASSERT_TRUE(form->isMaximized());
    // Guards the test: if maximising did not change the geometry, the stored value would prove
    // nothing.
    ASSERT_NE(form->geometry(), QRect(30, 40, 730, 560));
    Close(form);
    EXPECT_EQ(SettingsFile(ini).ReadString("Desktop", "Size", ""), "30,40,730,560");
}

// The file holds a three-number Size, a page index of 9, an 88-character password, a negative
// combo index and a non-numeric one. Each falls back to its default without showing any message.
TEST_F(SettingsWindow, BadValuesFallBackAndCreationCompletes) {
    std::ofstream(ini) << "[Desktop]\nSize=10,20,300\nPackPageIndex=9\n"
                       << "[Pack-Login]\nServer=srv\nDBPassword=" << std::string(88, 'A') << "\n"
                       << "[Pack-Restore]\nPageSizeIndex=-2\n[Pack-DownGrade]\nTargetODSIndex=x\n";
    auto form = Start();
    EXPECT_NE(form->geometry(), QRect(10, 20, 300, 0));
    // The window keeps its designed width instead of taking 300 from the malformed Size.
    EXPECT_GT(form->width(), 600);
    EXPECT_EQ(form->JvPageControl1->currentIndex(), 0);
    EXPECT_EQ(form->Edit3->text(), QString("srv"));
    // The long password is not accepted as a stored one, so the field stays empty while the server
    // beside it still loads.
    EXPECT_EQ(form->Edit2->text(), QString(""));
    EXPECT_EQ(form->ComboBox1->currentText(), QString("8192"));
    EXPECT_EQ(form->ComboBox3->currentText(), QString("11.1"));
    // TempPath is the exe's directory plus "temp/". The trailing slash lets callers append a file
    // name directly.
    EXPECT_EQ(form->TempPath, dir.file("temp") + "/");
    EXPECT_TRUE(shown.empty());
}

// The shell opener is a script that records what it was asked to open.
class HelpWindow : public SettingsWindow {
protected:
    // Writes a shell script that appends its first argument as one line to `opened` and exits with
    // TORVAN_TEST_EXIT, or 0 when unset. chmod makes it executable, and the previous opener is
    // saved for TearDown.
    void SetUp() override {
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened
                              << "'\nexit ${TORVAN_TEST_EXIT:-0}\n";
        ::chmod(opener.c_str(), 0700);
        saved = ShellOpener();
        SetShellOpener(opener);
    }
    // Restores the opener and clears the exit code so later tests see neither.
    void TearDown() override {
        SetShellOpener(saved);
        ::unsetenv("TORVAN_TEST_EXIT");
    }
    std::string opener = dir.file("opener");
    std::string opened = dir.file("opened");
    std::string saved;
};

TEST_F(HelpWindow, DoubleClickOnTheLogSavesAndOpensIt) {
    auto form = Start();
    const std::string temp = form->TempPath + "temp.txt";
    // With nothing logged, only an information message appears, and no file is written or opened.
    form->Memo1DblClick();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, Shown::Information);
    EXPECT_EQ(shown[0].text, QString("Log is empty."));
    EXPECT_FALSE(shown[0].withIcon);
    EXPECT_FALSE(std::filesystem::exists(temp));

    form->Log("first", true);
    // The empty Log call must produce a blank line between the other two lines.
    form->Log("", false);
    form->Log("Restore sumary", false);
    form->Memo1DblClick();
    const std::string first = Slurp(temp);
    EXPECT_NE(first.find("first\n\nRestore sumary\n"), std::string::npos) << first;
    form->LogClear();
    form->Log("second", false);
    form->Memo1DblClick();
    // After LogClear the file is rewritten with only the new log, not appended to.
    EXPECT_EQ(Slurp(temp), "second\n");
    // The opener ran once for each successful save, both times with the same temp path.
    EXPECT_EQ(Slurp(opened), temp + "\n" + temp + "\n");
    EXPECT_EQ(shown.size(), 1u); // a successful open shows nothing
}

TEST_F(HelpWindow, MenuCommandsAndAFailedOpen) {
    auto form = Start();
    form->MIReadMeClick();
    form->MIWebFirebirdClick();
    form->MIWemVeltrasolClick();
    // The read-me is opened from the program's Path, and the two web commands open fixed
    // constants, in call order.
    EXPECT_EQ(Slurp(opened), form->Path + "TorvanReadMe.txt\n" + kWebFirebird + "\n" + kWebVeltrasol + "\n");
    EXPECT_TRUE(shown.empty());

    ::setenv("TORVAN_TEST_EXIT", "2", 1);
    form->MIReadMeClick();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, Shown::Warning);
    EXPECT_TRUE(shown[0].text.startsWith(QString::fromUtf8("Chyba při vykonání:\r\n") +
                                         QString::fromStdString(form->Path + "TorvanReadMe.txt\r\n")))
        << shown[0].text.toStdString();

    form->MIAboutClick();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].kind, Shown::Information);
    EXPECT_FALSE(shown[1].withIcon);
    const BuildDate built = ProgramBuildDate();
    const QString version =
        QString("Version 1.%1.%2.%3\r\n\r\n").arg(built.Year % 100).arg(built.Month).arg(built.Day);
    EXPECT_TRUE(shown[1].text.contains(version)) << shown[1].text.toStdString();
}

} // namespace

int main(int argc, char **argv) {
    // The offscreen platform is chosen only when none is set, and before QApplication, which picks
    // the platform at construction.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication takes argc by reference and may strip Qt options before gtest parses the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
