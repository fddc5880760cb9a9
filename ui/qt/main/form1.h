#pragma once

#include "about_form.h"
#include "form1_behaviour.h"
#include "forms.h"

#include <QPointer>
#include <QWidget>

#include <array>

class QAbstractButton;
class QLineEdit;
class QTimer;

namespace veldran {

// The main window. Its controls are laid out by hand from the shared table in
// twips (forms::Form1) and carry the table's names as object names. Timer1
// keeps their enabled states in step with the radio buttons; the buttons'
// clicks go to the behaviour, which composes the converter's command line and
// starts it. The window deletes itself when closed, taking its timer with it.
class Form1 : public QWidget, private forms::Form1Controls {
    Q_OBJECT

  public:
    Form1();
    ~Form1() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    using Id = forms::Form1Control;

    QWidget* MakeControl(Id id, const forms::Control& spec, QWidget* parent);

    bool IsChecked(Id control) const override;
    bool IsEnabled(Id control) const override;
    void SetEnabled(Id control, bool enabled) override;
    std::string Text(Id field) const override;
    void SetText(Id field, std::string_view text) override;
    bool AboutExists() const override { return !m_about.isNull(); }
    void CreateAbout() override;
    void ShowAboutWindow() override;

    // The controls in the order of the shared table, and the buttons and the
    // text fields among them by type (null for the other kinds).
    std::array<QWidget*, forms::kForm1Controls> m_controls{};
    std::array<QAbstractButton*, forms::kForm1Controls> m_buttons{};
    std::array<QLineEdit*, forms::kForm1Controls> m_fields{};
    QTimer* m_timer1 = nullptr;
    QPointer<AboutForm> m_about;
    forms::Form1Behaviour m_behaviour;
};

} // namespace veldran
