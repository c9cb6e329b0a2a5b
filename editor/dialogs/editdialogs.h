#pragma once
// TEditDialogs: the document's edit host made of the editor's own dialogs.
// The marker and text-box forms are made at the first use and kept, as the
// program keeps its forms for the whole run. The main window gives the
// modal flag and the selection through the two callbacks.
#include <functional>
#include <memory>

#include "editor/document/mkedithost.h"

class QWidget;

namespace qx::editor {

class TMarkerForm;
class TTextPropsForm;

class TEditDialogs : public MkEditHost {
 public:
  explicit TEditDialogs(QWidget* parent = nullptr);
  ~TEditDialogs() override;

  [[nodiscard]] bool RunMarkerDialog(MarkerValues& values) override;
  [[nodiscard]] bool RunTextDialog(TextBoxValues& values) override;
  void SetModalOpen(bool on) override {
    if (OnModalOpen) OnModalOpen(on);
  }
  void EnableSelection(bool on) override {
    if (OnEnableSelection) OnEnableSelection(on);
  }

  std::function<void(bool)> OnModalOpen;
  std::function<void(bool)> OnEnableSelection;

  TMarkerForm* MarkerForm();
  TTextPropsForm* TextPropsForm();

  // Copies between the values and the form (used by RunTextDialog).
  static void FillTextForm(TTextPropsForm& f, const TextBoxValues& v);
  static void ReadTextForm(const TTextPropsForm& f, TextBoxValues& v);

 private:
  QWidget* parent_;
  std::unique_ptr<TMarkerForm> marker_;
  std::unique_ptr<TTextPropsForm> text_;
};

}  // namespace qx::editor
