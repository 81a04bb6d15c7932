// Holder of a kind of precompiled headers for the test programs; it runs no
// test of its own.
