#pragma once

#include "about_form.h"
#include "form1_behaviour.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QTimer;

namespace veldran {

// The main window. Its controls are laid out by hand from the shared table in
// twips (forms::Form1) and carry the table's names as object names. Timer1
// keeps their enabled states in step with the radio buttons; Run composes the
// converter's command line and starts it; both as forms::Form1Behaviour lays
// down. The window deletes itself when closed, taking its timer with it.
class Form1 : public QWidget, private forms::Form1Controls {
    Q_OBJECT

  public:
    Form1();
    ~Form1() override;

    // Handlers of Timer1, Command1 and Command2. Public so that benchmarks
    // can time them without going through the event loop.
    void ApplyMode();
    void RunCommand();
    void ShowAbout();

    // The open About window, if any.
    AboutForm* aboutForm() const { return m_about; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    bool IsChecked(std::size_t control) const override;
    bool IsEnabled(std::size_t control) const override;
    void SetEnabled(std::size_t control, bool enabled) override;
    std::string Text(std::size_t control) const override;
    void SetText(std::size_t control, std::string_view text) override;
    bool AboutExists() const override { return !m_about.isNull(); }
    void CreateAbout() override;
    void ShowAboutWindow() override;

    // The controls in the order of the shared table.
    std::vector<QWidget*> m_controls;
    QTimer* m_timer1 = nullptr;
    QPointer<AboutForm> m_about;
    forms::Form1Behaviour m_behaviour{*this};
};

} // namespace veldran
