#pragma once

// The panel on an X desktop, walked through scenes: each scene shown in its
// view, given the user's input and its animations ended; then no part of the
// view may be cut, and the caller looks at what the screen shows.

#include <QQuickWidget>

#include <functional>
#include <vector>

#include "cut_parts.h"
#include "laser_scenes.h"
#include "on_screen.h"

namespace panel_test {

class SceneWalk : public PanelOnDesktop {
protected:
    // view gives the scene's view once the scene shows (showing may create
    // it); checkShown looks at the settled view.
    void walk(const std::function<QQuickWidget*()>& view, const std::vector<Scene>& scenes,
              const std::function<void(QQuickWidget*, const Scene&)>& checkShown)
    {
        for (const Scene& s : scenes) {
            SCOPED_TRACE(s.name);
            onUi(s.show);
            QQuickWidget* v = onUiGet<QQuickWidget*>(view);
            ASSERT_TRUE(desktop->waitViewable(windowOf(v)));
            if (s.input) {
                ASSERT_TRUE(waitUntil([=] { return v->isActiveWindow(); }));
                s.input(*desktop);
            }
            for (int step = 0; step < 2; ++step)  // a glide's end may start a fade
                onUi([this] { clock->step(1000); });
            ASSERT_TRUE(renderedAsNow(v));
            EXPECT_EQ(onUiGet<std::string>([=] { return cutParts(v); }), "");
            checkShown(v, s);
            if (HasFatalFailure())
                return;
        }
    }
};

}  // namespace panel_test
