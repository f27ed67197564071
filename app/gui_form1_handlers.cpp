// The main window's handlers: pickers, login rows, connection tests, inspections and operations.
#include "gui_form1.h"

#include <QApplication>
#include <QDir>

#include "errors.h"
#include "file_names.h"
#include "firebird/conntest.h"
#include "firebird/inspect.h"
#include "maintenance/operations.h"
#include "transfer/operations.h"

namespace torvan {

namespace {
std::string S(const QLineEdit *edit) {
    return edit->text().toStdString();
}
} // namespace

// Runs the work synchronously, so lambdas capturing locals by reference are fine. The two specific
// catches come before std::exception so that, if those types derive from it, they are not reported
// as ordinary errors. Exceptions not derived from std::exception are not caught here.
void TForm1::Guarded(const std::function<void()> &work) {
    try {
        work();
    } catch (const SilentAbort &) {
        // Whoever raised it has shown its message already.
    } catch (const OperationRefused &) {
    } catch (const std::exception &e) {
        ReportError(e.what());
    }
}

// --- Pickers ---

void TForm1::RunPicker(QFileDialog *dialog, const QString &title, QLineEdit *sender) {
    // An empty title keeps the dialog's current caption; the folder picker passes one.
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    // Shared dialogs start from the file last chosen in them, whichever field that was for.
    const QString last = dialog->property("lastChosen").toString();
    if (!last.isEmpty()) {
        // A folder dialog can only start in a directory; file dialogs preselect the file itself.
        if (dialog->fileMode() == QFileDialog::Directory)
            dialog->setDirectory(last);
        else
            dialog->selectFile(last);
    }
    // On cancel both the field and the remembered choice stay as they were.
    const std::optional<QString> chosen = DialogExec(*dialog);
    if (!chosen)
        return;
    // The path is remembered as the dialog returned it, before separator conversion.
    dialog->setProperty("lastChosen", *chosen);
    // On Windows "C:/db/a.fdb" becomes "C:\db\a.fdb"; on Linux the text is unchanged.
    sender->setText(QDir::toNativeSeparators(*chosen));
    FocusEdit(sender);
}

void TForm1::OpenDatabaseButtonedEditRightButtonClick(QLineEdit *sender) {
    RunPicker(OpenDialog1, QStringLiteral("Select database"), sender);
}

void TForm1::OpenBackupFileButtonedEditRightButtonClick(QLineEdit *sender) {
    RunPicker(OpenDialog1, QStringLiteral("Select backup file"), sender);
}

void TForm1::SaveDatabaseButtonedEditRightButtonClick(QLineEdit *sender) {
    RunPicker(SaveDialog1, QStringLiteral("Select database"), sender);
}

void TForm1::SaveBackupFileButtonedEditRightButtonClick(QLineEdit *sender) {
    RunPicker(SaveDialog1, QStringLiteral("Select backup file"), sender);
}

void TForm1::OpenFolderButtonedEditRightButtonClick(QLineEdit *sender) {
    RunPicker(JvBrowseForFolderDialog1, QString(), sender);
}

// --- Login rows ---

TProtocol TForm1::GetProtocol(bool isLocal) const {
    return torvan::GetProtocol(isLocal);
}

std::string TForm1::GetServer(const QLineEdit *edit) const {
    return torvan::GetServer(S(edit));
}

// Builds a temporary LocalHostEdit from the box's state, reads it through the QLineEdit overload,
// then frees it, so LocalHostEdit is null again afterwards. This is why the overload is not const.
std::string TForm1::GetServer(const QCheckBox *checkBox) {
    CreateLocalHostEdit(checkBox->isChecked());
    const std::string server = GetServer(LocalHostEdit);
    FreeLocalHostEdit();
    return server;
}

std::string TForm1::GetUserName(const QLineEdit *edit, bool name) const {
    return torvan::GetUserName(S(edit), name);
}

std::string TForm1::GetPassword(const QLineEdit *edit, bool name) const {
    // Hands the host's DefaultPassword, which ReadSettings loads from the settings, to the shared
    // rule.
    return torvan::GetPassword(S(edit), name, DefaultPassword);
}

std::string TForm1::GetLCCType() const {
    return torvan::GetLCCType(DefaultCharacterSet);
}

void TForm1::CreateLocalHostEdit(bool localHost) {
    // Deletes an edit left by an earlier call before the pointer is overwritten.
    FreeLocalHostEdit();
    LocalHostEdit = new QLineEdit; // no owner, no parent, never shown
    LocalHostEdit->setText(QString::fromStdString(LocalHostServerText(localHost)));
}

void TForm1::FreeLocalHostEdit() {
    // Deleting a null pointer does nothing, so this may be called when no edit exists.
    delete LocalHostEdit;
    LocalHostEdit = nullptr;
}

LoginRow TForm1::PackLogin() const {
    // Field order is server, user name, password: Edit3, Edit1, Edit2.
    return {S(Edit3), S(Edit1), S(Edit2)};
}

LoginRow TForm1::MigrateSourceLogin() const {
    // The migrate rows have no server field; the server text comes from the LocalHost box alone.
    return {LocalHostServerText(CheckBox2->isChecked()), S(Edit10), S(Edit11)};
}

LoginRow TForm1::MigrateTargetLogin() const {
    return {LocalHostServerText(CheckBox3->isChecked()), S(Edit13), S(Edit14)};
}

// --- Connection tests ---

void TForm1::Button14Click(QObject *sender) {
    // The sender is null only when code calls the handler directly; that call runs the test
    // silently.
    Guarded([&] { TestServer(*this, PackLogin(), sender == nullptr); });
}

void TForm1::Button18Click(QObject *sender) {
    Guarded([&] { TestServer(*this, MigrateSourceLogin(), sender == nullptr); });
}

void TForm1::Button19Click(QObject *sender) {
    Guarded([&] { TestServer(*this, MigrateTargetLogin(), sender == nullptr); });
}

// --- Inspections: the silent test of the row, then the database's page size, ODS and character set ---

void TForm1::Inspect(const LoginRow &login, const QLineEdit *databaseEdit) {
    Guarded([&] {
        // A failing connection test throws, so the database is never opened with a bad login row.
        TestServer(*this, login, true);
        GetPageSizeODS(*this, login, S(databaseEdit), false);
    });
}

// Backup source database. Every Pack-page inspection uses the Pack login row; the Migrate buttons
// use their own rows.
void TForm1::Button5Click() {
    Inspect(PackLogin(), ButtonedEdit1);
}
// QuickPack database.
void TForm1::Button6Click() {
    Inspect(PackLogin(), ButtonedEdit21);
}
// Restore target database.
void TForm1::Button7Click() {
    Inspect(PackLogin(), ButtonedEdit4);
}
// DownGrade target database.
void TForm1::Button8Click() {
    Inspect(PackLogin(), ButtonedEdit6);
}
// DownGrade source database.
void TForm1::Button9Click() {
    Inspect(PackLogin(), ButtonedEdit5);
}
void TForm1::Button12Click() {
    Inspect(MigrateSourceLogin(), ButtonedEdit13);
}
void TForm1::Button13Click() {
    Inspect(MigrateTargetLogin(), ButtonedEdit15);
}

// --- Operations: read the controls, then the operation runs in its own frame ---

std::vector<std::string> TForm1::CheckedItems(const QListWidget *list) {
    // Collects item texts rather than indices; an empty or fully unticked list gives an empty
    // vector.
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            out.push_back(list->item(i)->text().toStdString());
    return out;
}

void TForm1::Button1Click() {
    QuickPackInput in;
    in.Login = PackLogin();
    in.DatabaseName = S(ButtonedEdit21);
    // The combo's index is passed, not its text.
    in.Original = ComboBox4->currentIndex();
    // The two QuickPack options are read by position: item 0, then item 1.
    in.UseAllSpace = CheckListBox3->item(0)->checkState() == Qt::Checked;
    in.FixFSSMetadata = CheckListBox3->item(1)->checkState() == Qt::Checked;
    Guarded([&] { QuickPack(*this, in); });
}

void TForm1::Button2Click() {
    BackupInput in;
    in.Login = PackLogin();
    in.DatabaseName = S(ButtonedEdit1);
    in.BackupFile = S(ButtonedEdit2);
    // The ticks are read even while the list is disabled by "SQL backup".
    in.Options = CheckedItems(CheckListBox1);
    in.SqlBackup = CheckBox4->isChecked();
    Guarded([&] { Backup(*this, in); });
}

void TForm1::Button3Click() {
    RestoreInput in;
    in.Login = PackLogin();
    in.BackupFile = S(ButtonedEdit3);
    in.DatabaseName = S(ButtonedEdit4);
    in.Options = CheckedItems(CheckListBox2);
    // Restore and DownGrade pass the page size and ODS as the combo's text; the settings store
    // their indices.
    in.PageSize = ComboBox1->currentText().toStdString();
    in.SqlBackup = CheckBox5->isChecked();
    Guarded([&] { Restore(*this, in); });
}

void TForm1::Button4Click() {
    DownGradeInput in;
    in.Login = PackLogin();
    in.SourceDatabase = S(ButtonedEdit5);
    in.TargetDatabase = S(ButtonedEdit6);
    in.TargetODS = ComboBox3->currentText().toStdString();
    in.TargetPageSize = ComboBox2->currentText().toStdString();
    Guarded([&] { DownGrade(*this, in); });
}

void TForm1::Button20Click() {
    MigrationInput in;
    // The SQL road is chosen only by RadioButton2; any other state means the backup road.
    in.BySql = RadioButton2->isChecked();
    in.Source = MigrateSourceLogin();
    in.SourceDatabase = S(ButtonedEdit13);
    in.Target = MigrateTargetLogin();
    in.TargetDatabase = S(ButtonedEdit15);
    Guarded([&] { Migrate(*this, in); });
}

// --- Default names ---

void TForm1::ButtonedEdit1Exit() {
    // A name already in the target field is never replaced.
    if (!ButtonedEdit2->text().isEmpty())
        return;
    Guarded([&] {
        // The extension follows the "SQL backup" box at the moment the field is left. Any
        // exception while building the name gets the error report.
        const std::string ext = CheckBox4->isChecked() ? "sqlbf" : "bf";
        ButtonedEdit2->setText(QString::fromStdString(ReplaceFileExtension(S(ButtonedEdit1), ext)));
    });
}

void TForm1::ButtonedEdit3Exit() {
    if (!ButtonedEdit4->text().isEmpty())
        return;
    Guarded([&] {
        ButtonedEdit4->setText(QString::fromStdString(ReplaceFileExtension(S(ButtonedEdit3), "fdb")));
    });
}

void TForm1::ButtonedEdit13Exit() {
    // Needs a source name and an empty target. Example: "D:\data\shop.fdb" proposes
    // "D:\data\shop.fdb migrate".
    if (!ButtonedEdit15->text().isEmpty() || ButtonedEdit13->text().isEmpty())
        return;
    ButtonedEdit15->setText(ButtonedEdit13->text() + QStringLiteral(" migrate"));
}

// --- "SQL backup" boxes: the option list does not apply to the SQL roads ---

void TForm1::SetListEnabled(QListWidget *list, bool enabled) {
    list->setEnabled(enabled);
    QPalette pal = list->palette();
    // Colours come from the application palette, not from the list's own, so repeated toggles
    // start from standard colours and do not inherit an earlier change.
    const QPalette standard = QApplication::palette(list);
    const QColor background = enabled ? standard.color(QPalette::Active, QPalette::Base)
                                      : standard.color(QPalette::Active, QPalette::Button);
    // Setting all three colour groups keeps the chosen background whether the window is active,
    // inactive or the list is disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, background);
    list->setPalette(pal);
}

void TForm1::CheckBox4Click() {
    // The option list is enabled exactly when the box is unticked.
    SetListEnabled(CheckListBox1, !CheckBox4->isChecked());
}

void TForm1::CheckBox5Click() {
    SetListEnabled(CheckListBox2, !CheckBox5->isChecked());
}

} // namespace torvan
