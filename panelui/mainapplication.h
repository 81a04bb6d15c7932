#pragma once

#include <QApplication>

class MainWindow;

// An application object that knows the main window, so that a click on the
// dock can bring it back. The panel itself runs on a plain QApplication.
class MainApplication : public QApplication {
    Q_OBJECT
public:
    MainApplication(int& argc, char** argv);

    void setMainWindow(MainWindow* window);

public slots:
    void onClickOnDock();

private:
    MainWindow* mainWindow = nullptr;
};
