#pragma once

#include "about_form.h"
#include "catalogue.h"
#include "mode_rules.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <utility>
#include <vector>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QTimer;

namespace veldran {

// The main window. Its controls are laid out by hand from a table in twips
// and carry the table's names as object names. Timer1 keeps their enabled
// states in step with the radio buttons; Run composes the converter's command
// line and starts it. The window deletes itself when closed, taking its timer
// with it.
class Form1 : public QWidget {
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
    using EnabledState = std::pair<QWidget*, bool>;
    static constexpr std::size_t index(Mode mode) { return mode == Mode::Decompile ? 0 : 1; }

    QRadioButton* m_option1 = nullptr;
    QLineEdit* m_text1 = nullptr;
    QLineEdit* m_decompileBox = nullptr;
    QTimer* m_timer1 = nullptr;
    // Per mode: the writes of ApplyMode resolved to widgets once, in order.
    std::array<std::array<EnabledState, kModeBoundControls>, 2> m_enabledStates{};
    // Per mode: the switch check boxes in rank order, and the file field.
    std::array<std::vector<QCheckBox*>, 2> m_switchBoxes;
    std::array<QLineEdit*, 2> m_fileFields{};
    QPointer<AboutForm> m_about;
};

} // namespace veldran
