// A fresh AppState and fake window for each handler test.
#pragma once
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/handlers.h"
#include "app/keys.h"
#include "fake_platform.h"

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        onDestroy();
        resetAppState();
        fake = FakePlatform{};
    }
    void TearDown() override { onDestroy(); }
    FractalParams& active() { return *appState.activeParams; }
};
