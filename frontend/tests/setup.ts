import { configure } from "@testing-library/react";

// The first render of a file pays for loading its modules; on a busy machine that
// outlasts the library's 1 s default wait.
configure({ asyncUtilTimeout: 10_000 });
