// The main window: every control the user works with, the host of the operations, and its handlers.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/operation_host.h"
#include "firebird/login.h"

namespace torvan {

// The three message boxes and the standard error report. Texts arrive with their line breaks
// already expanded. Tests swap in their own presenter.
class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    // Caption "Information", OK; the information icon only when withIcon.
    virtual void Information(QWidget *owner, const QString &text, bool withIcon) = 0;
    // Caption "Warning", OK, information icon.
    virtual void Warning(QWidget *owner, const QString &text) = 0;
    // Caption "Confirmation", OK and Cancel, question icon; 1 for OK, 2 for Cancel or a closed box.
    virtual int Confirmation(QWidget *owner, const QString &text) = 0;
    // The application's standard error report.
    virtual void Error(QWidget *owner, const QString &text) = 0;
};

// The presenter of the running program: modal QMessageBox dialogs.
class QtMessagePresenter : public MessagePresenter {
public:
    void Information(QWidget *owner, const QString &text, bool withIcon) override;
    void Warning(QWidget *owner, const QString &text) override;
    int Confirmation(QWidget *owner, const QString &text) override;
    void Error(QWidget *owner, const QString &text) override;
};

// A text field with a button at its right end (open or save icon). Exit is the focus leaving the
// field for another control of the window, as the default-name handlers expect.
class ButtonedEdit : public QLineEdit {
    Q_OBJECT
public:
    enum Image { OpenImage = 0, SaveImage = 1 };
    explicit ButtonedEdit(Image image, QWidget *parent = nullptr);

    QAction *RightButton = nullptr;

signals:
    void RightButtonClick();
    void Exit();

protected:
    void focusOutEvent(QFocusEvent *event) override;
};

class SettingsFile; // the open settings file; defined with the settings code

class TForm1 : public QMainWindow, public OperationHost {
    Q_OBJECT
public:
    // exePath: the executable's full file name; empty means the running program's own.
    explicit TForm1(const std::string &exePath = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    // --- Shared state (besides OperationHost's) ---
    std::shared_ptr<SettingsFile> Ini;
    std::string ExePath; // the executable's full file name
    QLineEdit *LocalHostEdit = nullptr;

    // --- Controls ---
    QMenuBar *MainMenu1 = nullptr;
    QAction *MIPack = nullptr;
    QAction *MIMigrateMigrate = nullptr;
    QMenu *MIHelp = nullptr;
    QAction *MIReadMe = nullptr;
    QAction *MIWemVeltrasol = nullptr;
    QAction *MIWebFirebird = nullptr;
    QAction *MIAbout = nullptr;

    QStackedWidget *JvPageList1 = nullptr;
    QWidget *JvPagePack = nullptr;
    QWidget *JvPageMigrate = nullptr;
    QLabel *PackTitle = nullptr;
    QLabel *MigrateTitle = nullptr;

    // Pack page login row.
    QLineEdit *Edit3 = nullptr; // Server
    QLineEdit *Edit1 = nullptr; // DB UserName
    QLineEdit *Edit2 = nullptr; // DB Password
    QPushButton *Button14 = nullptr;

    QTabWidget *JvPageControl1 = nullptr;
    QWidget *TabSheet3 = nullptr; // QuickPack
    QWidget *TabSheet4 = nullptr; // Backup
    QWidget *TabSheet5 = nullptr; // Restore
    QWidget *TabSheet6 = nullptr; // DownGrade Pre-ODS

    // QuickPack tab.
    ButtonedEdit *ButtonedEdit21 = nullptr;
    QPushButton *Button6 = nullptr;
    QComboBox *ComboBox4 = nullptr;
    QListWidget *CheckListBox3 = nullptr;
    QPushButton *Button1 = nullptr;

    // Backup tab.
    ButtonedEdit *ButtonedEdit1 = nullptr;
    QPushButton *Button5 = nullptr;
    ButtonedEdit *ButtonedEdit2 = nullptr;
    QListWidget *CheckListBox1 = nullptr;
    QCheckBox *CheckBox4 = nullptr;
    QPushButton *Button2 = nullptr;

    // Restore tab.
    ButtonedEdit *ButtonedEdit3 = nullptr;
    ButtonedEdit *ButtonedEdit4 = nullptr;
    QPushButton *Button7 = nullptr;
    QListWidget *CheckListBox2 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QCheckBox *CheckBox5 = nullptr;
    QPushButton *Button3 = nullptr;

    // DownGrade Pre-ODS tab.
    ButtonedEdit *ButtonedEdit5 = nullptr;
    QPushButton *Button9 = nullptr;
    ButtonedEdit *ButtonedEdit6 = nullptr;
    QPushButton *Button8 = nullptr;
    QComboBox *ComboBox3 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QPushButton *Button4 = nullptr;

    // Migrate page.
    QRadioButton *RadioButton1 = nullptr; // Backup
    QRadioButton *RadioButton2 = nullptr; // SQL
    QCheckBox *CheckBox2 = nullptr;       // source LocalHost
    QLineEdit *Edit10 = nullptr;
    QLineEdit *Edit11 = nullptr;
    QPushButton *Button18 = nullptr;
    ButtonedEdit *ButtonedEdit13 = nullptr;
    QPushButton *Button12 = nullptr;
    QCheckBox *CheckBox3 = nullptr; // target LocalHost
    QLineEdit *Edit13 = nullptr;
    QLineEdit *Edit14 = nullptr;
    QPushButton *Button19 = nullptr;
    ButtonedEdit *ButtonedEdit15 = nullptr;
    QPushButton *Button13 = nullptr;
    QPushButton *Button20 = nullptr;

    // Tools-folder band.
    ButtonedEdit *ButtonedEdit7 = nullptr;
    QLabel *StaticText1 = nullptr;
    QCheckBox *CheckBox1 = nullptr;

    QPlainTextEdit *Memo1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusPanels[6] = {};

    // Shared dialogs: each starts from the file last chosen in it.
    QFileDialog *OpenDialog1 = nullptr;
    QFileDialog *SaveDialog1 = nullptr;
    QFileDialog *JvBrowseForFolderDialog1 = nullptr;

    // --- Replaceable for tests ---
    std::unique_ptr<MessagePresenter> Presenter;
    // Shows a prepared dialog; returns the chosen path or nothing when cancelled.
    std::function<std::optional<QString>(QFileDialog &dialog)> DialogExec;
    // The screen's work area used by the default placement; empty means the real one.
    std::optional<QRect> WorkAreaOverride;

    static constexpr int DesignedClientWidth = 718;
    static constexpr int DesignedClientHeight = 612;

    // --- OperationHost ---
    void Log(const std::string &str, bool timeStamp) override;
    void LogClear() override;
    void SetSBStart(TDateTime dt) override;
    void SetSBDuration(TDateTime dt, bool processMessages) override;
    void SetSBServerImplementationVersion(const ServerVersionInfo *sender, bool embeded) override;
    std::string StatusText(int panel) const override;
    void MsgInf(const std::string &str, bool silent) override;
    void MsgErr(const std::string &str) override;
    int MsgConfOkCancel(const std::string &str) override;
    void ReportError(const std::string &text) override;
    void EnableControls(bool enabled) override;
    void ShowBusyCursor() override;
    void ShowNormalCursor() override;

    // The log's lines as they stand.
    QStringList LogLines() const;

    void FocusEdit(QWidget *edit);

    // --- Window creation and closing ---
    void FormCreate();
    void FormClose();
    // Size and place the window when no position is stored: at most the work area, centred in it.
    void DefaultPlacement();
    QRect WorkArea() const;

    // Settings (defined with the settings code).
    void ReadWindowPlacement();
    void ReadSettings();
    void WriteSettings();
    void CheckBox1Click();
    // Help commands (defined with the help code).
    // Opens a document or web address with the desktop's associated program; a failure is shown.
    void ShellExecute(const std::string &command, const std::string &parameters);
    void Memo1DblClick();
    void MIReadMeClick();
    void MIWemVeltrasolClick();
    void MIWebFirebirdClick();
    void MIAboutClick();

    // --- Pages ---
    void MIPackClick();
    void MIMigrateMigrateClick();

    // --- Pickers ---
    void OpenDatabaseButtonedEditRightButtonClick(QLineEdit *sender);
    void OpenBackupFileButtonedEditRightButtonClick(QLineEdit *sender);
    void SaveDatabaseButtonedEditRightButtonClick(QLineEdit *sender);
    void SaveBackupFileButtonedEditRightButtonClick(QLineEdit *sender);
    void OpenFolderButtonedEditRightButtonClick(QLineEdit *sender);

    // --- Login rows ---
    TProtocol GetProtocol(bool isLocal) const;
    std::string GetServer(const QLineEdit *edit) const;
    std::string GetServer(const QCheckBox *checkBox);
    std::string GetUserName(const QLineEdit *edit, bool name) const;
    std::string GetPassword(const QLineEdit *edit, bool name) const;
    std::string GetLCCType() const;
    void CreateLocalHostEdit(bool localHost);
    void FreeLocalHostEdit();
    LoginRow PackLogin() const;
    LoginRow MigrateSourceLogin() const;
    LoginRow MigrateTargetLogin() const;

    // --- Handlers ---
    // Connection tests: silent exactly when called without a sender.
    void Button14Click(QObject *sender);
    void Button18Click(QObject *sender);
    void Button19Click(QObject *sender);
    // Database inspection (ODS buttons).
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button12Click();
    void Button13Click();
    // Operations.
    void Button1Click();  // QuickPack
    void Button2Click();  // Backup, SQL backup
    void Button3Click();  // Restore, restore from SQL backup
    void Button4Click();  // DownGrade Pre-ODS
    void Button20Click(); // Migrate
    // Default names proposed when leaving a field.
    void ButtonedEdit1Exit();
    void ButtonedEdit3Exit();
    void ButtonedEdit13Exit();
    // "SQL backup" boxes.
    void CheckBox4Click();
    void CheckBox5Click();

    // Ticked item texts of a check list, in list order.
    static std::vector<std::string> CheckedItems(const QListWidget *list);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildWindow();
    QWidget *BuildPackPage();
    QWidget *BuildMigratePage();
    QWidget *BuildToolsBand();
    void BuildStatusBar();
    void BuildMenu();
    void BuildDialogs();
    void WireHandlers();
    // Runs a handler's work: a silent abort ends it quietly, any other error gets the error report.
    void Guarded(const std::function<void()> &work);
    void Inspect(const LoginRow &login, const QLineEdit *databaseEdit);
    void RunPicker(QFileDialog *dialog, const QString &title, QLineEdit *sender);
    void SetListEnabled(QListWidget *list, bool enabled);

    int logLineCount_ = 0;
};

} // namespace torvan
