/*
 * onClickOnDock() shows the window passed to setMainWindow(), and does nothing before a window has
 * been set.
 */
#include "mainapplication.h"

#include "mainwindow.h"

MainApplication::MainApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void MainApplication::setMainWindow(MainWindow* window) { mainWindow = window; }

void MainApplication::onClickOnDock()
{
    if (mainWindow)
        mainWindow->show();
}
