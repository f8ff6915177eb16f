// Lint run by `npm run build`: markup written from strings is how text turns into script, so
// every way of doing it is an error. The project has no sanitizer; texts are inserted as text.
import tseslint from "typescript-eslint";

const HTML_SINKS = "/^(innerHTML|outerHTML)$/";
const message = "Insert text as text (React children or textContent); markup from strings is not allowed.";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["src/**/*.{ts,tsx}", "*.ts"],
    languageOptions: { parser: tseslint.parser, parserOptions: { ecmaFeatures: { jsx: true } } },
    linterOptions: { reportUnusedDisableDirectives: "off" },
    rules: {
      "no-restricted-syntax": [
        "error",
        { selector: `MemberExpression[property.name=${HTML_SINKS}]`, message },
        { selector: `MemberExpression[computed=true][property.value=${HTML_SINKS}]`, message },
        { selector: "CallExpression[callee.property.name='insertAdjacentHTML']", message },
        { selector: "CallExpression[callee.property.value='insertAdjacentHTML']", message },
        {
          selector: "CallExpression[callee.object.name='document'][callee.property.name=/^(write|writeln)$/]",
          message,
        },
        { selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']", message },
        { selector: "Property[key.name='dangerouslySetInnerHTML']", message },
      ],
    },
  },
);
