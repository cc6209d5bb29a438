// The fixture module: only its resources matter; this entry point lets the
// tests check that it loads like any module.
extern "C" int FixtureAnswer() {
    return 42;
}
