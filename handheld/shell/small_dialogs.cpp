// Preferences (120), About (103) and the exchange log viewer (119).
#include "handheld/base/resource_ids.h"
#include "handheld/base/settings.h"
#include "handheld/log/exchange_log.h"
#include "handheld/ui/uiutil.h"

namespace {

// The first activation after opening puts the input panel down.
class PanelDownOnFirstActivation : public Dialog {
 public:
  // Later activations leave the panel alone, so a panel raised while the dialog is open is not put
  // down again when the user returns to it.
  void OnActivate(int state) override {
    if ((state == WA_ACTIVE || state == WA_CLICKACTIVE) && firstActivation_) {
      firstActivation_ = false;
      ShowInputPanel(false);
    }
  }

 protected:
  // Derived dialogs set this again in OnInitDialog, so the rule holds for each initialisation.
  bool firstActivation_ = true;
};

class PreferencesDialog : public PanelDownOnFirstActivation {
 public:
  bool OnInitDialog(intptr_t) override {
    LocalizeDialog(this, IDD_PREFERENCES);
    // Any nonzero setting shows as checked, so a stored 5 looks the same as 1.
    CheckDlgButton(this, IDC_CONFIRM_NEW, ConfirmNewAnketa != 0);
    firstActivation_ = true;
    return true;
  }
  void OnCommand(int id, int) override {
    if (id == IDOK) {
      // OK stores just 0 or 1, so a 5 left checked becomes 1; Cancel writes nothing and the 5
      // stays.
      WriteConfirmSetting(IsDlgButtonChecked(this, IDC_CONFIRM_NEW) ? 1 : 0);
      EndDialog(1);
    } else if (id == IDCANCEL) {
      EndDialog(0);
    }
  }
};

class AboutDialog : public PanelDownOnFirstActivation {
 public:
  bool OnInitDialog(intptr_t) override {
    LocalizeDialog(this, IDD_ABOUT);
    ShellInitDialog(this, 0, false);
    // Read after LocalizeDialog, so the version number is appended to the translated label.
    std::u16string version = GetDlgItemText(this, IDC_VERSION, 99);
    SetDlgItemText(this, IDC_VERSION, version + u" " + AppVersion);
    firstActivation_ = true;
    return true;
  }
  // Only OK closes it.
  void OnCommand(int id, int) override {
    if (id == IDOK) EndDialog(1);
  }
};

class LogViewerDialog : public Dialog {
 public:
  bool OnInitDialog(intptr_t) override {
    // This class does not derive from PanelDownOnFirstActivation, so it puts the panel down
    // itself.
    ShowInputPanel(false);
    LocalizeDialog(this, IDD_LOG_VIEWER);
    const std::u16string text = CurrentRunLogText();
    // A run that wrote nothing shows nothing.
    if (text.empty()) {
      // Ending the dialog during initialisation gives the caller 0, and no empty viewer is opened.
      EndDialog(0);
      return true;
    }
    SetDlgItemText(this, IDC_LOG_TEXT, text);
    return true;
  }
  void OnCommand(int id, int) override {
    if (id == IDCANCEL) EndDialog(0);
  }
};

}  // namespace

// Must run before one of these dialogs is opened by its id alone. Each factory call makes a new
// object, so members start from their defaults.
void RegisterSmallDialogClasses() {
  RegisterDialogClass(IDD_PREFERENCES, [] { return std::make_unique<PreferencesDialog>(); });
  RegisterDialogClass(IDD_ABOUT, [] { return std::make_unique<AboutDialog>(); });
  RegisterDialogClass(IDD_LOG_VIEWER, [] { return std::make_unique<LogViewerDialog>(); });
}
