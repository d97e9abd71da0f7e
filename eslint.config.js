// Lint for the web UI and the fake backend: TypeScript, the React hooks rules, and the import
// zones that keep the web layout one-way (see DESIGN.md, "The web user interface, by feature").
import js from "@eslint/js";
import importX, { createNodeResolver } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const FEATURES = ["answer", "references", "overlay", "voice", "capture", "dashboard"];
const SHARED = ["shell", "ui", "lib", "copy", "settings", "auth", "db", "api"];
const src = (dir) => `./web/src/${dir}`;

const zones = [
  // The page bridge and its wrappers stand alone.
  {
    target: src("shell"),
    from: "./web/src",
    except: ["./shell", "./test"],
    message: "web/src/shell/ is the bottom layer: it imports nothing else of the page.",
  },
  // Shared code never reaches up into the features or the start-up code.
  ...SHARED.filter((d) => d !== "shell").map((dir) => ({
    target: src(dir),
    from: [...FEATURES.map(src), src("app")],
    message: "Shared folders do not import features or app/.",
  })),
  // Between two features the arrow runs one way: the bar composes voice's hooks and controls, and
  // the views both show live with the bar.
  {
    target: src("voice"),
    from: src("overlay"),
    message: "voice/ does not import overlay/: the bar (overlay/) composes voice's hooks and controls.",
  },
  // A feature uses another feature only through the files at the top of its folder.
  ...FEATURES.flatMap((feature) =>
    FEATURES.filter((other) => other !== feature).map((other) => ({
      target: src(feature),
      from: `${src(other)}/*/**`,
      message: `Import ${other}'s public files (directly in web/src/${other}/), not its internals.`,
    })),
  ),
];

export default tseslint.config(
  { ignores: ["node_modules/**", "build*/**", "web/dist/**", "bench/**", "tests/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["web/**/*.{ts,tsx,mjs}", "tools/**/*.{ts,mjs,js}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks, "import-x": importX },
    settings: {
      // dependencies are parsed as TypeScript too, so cycles through .ts files are seen
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".mjs", ".json"] })],
    },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      "import-x/no-restricted-paths": ["error", { zones, basePath: import.meta.dirname }],
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      "no-restricted-syntax": [
        "error",
        {
          selector: "ExportAllDeclaration",
          message: "Import files directly; no `export *` barrels.",
        },
      ],
    },
  },
  {
    files: ["web/src/**/*.{ts,tsx}"],
    ignores: ["web/src/shell/**", "web/src/test/**"],
    rules: {
      "no-restricted-syntax": [
        "error",
        { selector: "ExportAllDeclaration", message: "Import files directly; no `export *` barrels." },
        {
          selector: "MemberExpression[property.name='__SHELL__']",
          message: "Only web/src/shell/ touches the page bridge.",
        },
      ],
    },
  },
);
