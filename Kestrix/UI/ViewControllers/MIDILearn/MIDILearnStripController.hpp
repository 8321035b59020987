#pragma once
// The strip shown while learning by touch: an instruction text (the root writes it) and a Done
// button that hands back to the root. The root makes it once and adds it below its panels for each
// learning run.
//
// Main thread only.

#include <QLabel>
#include <QPushButton>

#include <memory>

#include "Platform/UI/Screen.hpp"

class MIDILearnStripDelegate {
public:
    virtual ~MIDILearnStripDelegate() = default;
    virtual void midiLearnDoneTapped() = 0;
};

class MIDILearnStripController : public platform::Screen {
public:
    static constexpr int kHeight = 48;

    explicit MIDILearnStripController(QWidget* parent = nullptr);

    // Outlets.
    QLabel* displayLabel = nullptr;
    QPushButton* doneButton = nullptr;

    std::weak_ptr<MIDILearnStripDelegate> delegate;

    void doneTapped();

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layOut();
};
