// Sequential tools/call echo round trips with the reference TypeScript MCP client,
// the baseline beside bench_mcp_http_echo.
// node mcp_sdk_echo.mjs <third_party/mcp-node/package.json> <endpoint URL> <calls>
import { createRequire } from 'node:module';

const [, , packageJson, url, countText] = process.argv;
const require = createRequire(packageJson);
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const client = new Client({ name: 'bench-reference-client', version: '1.0.0' });
await client.connect(new StreamableHTTPClientTransport(new URL(url)));
const calls = Number(countText);
const start = process.hrtime.bigint();
for (let i = 0; i < calls; i++) {
  const result = await client.callTool({ name: 'echo', arguments: { message: `m${i}` } });
  if (result.content[0].text !== `Echo: m${i}`) throw new Error(`unexpected answer ${JSON.stringify(result)}`);
}
const ms = Number(process.hrtime.bigint() - start) / 1e6;
console.log(JSON.stringify({ calls, ms }));
await client.close();
