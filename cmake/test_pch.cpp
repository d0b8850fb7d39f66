// The donor of the test programs' shared precompiled header (KyvHelpers.cmake): built, never run.
int main() {
  return 0;
}
