#!/usr/bin/env node
// pandrel-mcp: the Pandrel control panel's own MCP tools, reached with the panel address and API
// key given to the process or saved in the application. Both are looked up at every call, so a
// change in the settings needs no restart of the agent.
import { serveTools, readSetting } from './lib/server.mjs';

const CALL_LIMIT_MS = 30_000;

function config() {
  const url = (process.env.PANDREL_URL || readSetting('panDrelUrl')).replace(/\/+$/, '');
  const key = process.env.PANDREL_API_KEY || readSetting('panDrelApiKey');
  return { url, key };
}

async function answer(response) {
  const text = await response.text();
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    return { text: `HTTP ${response.status}: the panel answered no JSON`, isError: true };
  }
  return { text: JSON.stringify(body, null, 2), isError: body?.isSuccess !== true };
}

const tools = [
  {
    name: 'pandrel_tools',
    description: 'List MCP tools available for a Pandrel service group (ServerServices, DomainServices, SslServices, Common, ...).',
    inputSchema: {
      type: 'object',
      properties: { serviceGroup: { type: 'string', description: 'Service group (Common, DomainServices, ...)' } },
      required: ['serviceGroup'],
    },
    handler: async (args) => {
      const { url, key } = config();
      if (!url || !key) {
        return {
          text: 'Pandrel is not configured (set PANDREL_URL/PANDREL_API_KEY or add Pandrel URL+API key in Velkor settings)',
          isError: true,
        };
      }
      const group = args.serviceGroup || 'Common';
      const response = await fetch(`${url}/api/v2/McpTools/Tools?serviceGroup=${encodeURIComponent(group)}`, {
        headers: { 'X-Api-Key': key },
        signal: AbortSignal.timeout(CALL_LIMIT_MS),
      });
      return answer(response);
    },
  },
  {
    name: 'pandrel_call',
    description: 'Execute a Pandrel MCP tool for a service group (e.g. last_10_customers, last_10_orders, domain_search).',
    inputSchema: {
      type: 'object',
      properties: {
        serviceGroup: { type: 'string', description: 'Service group (Common, DomainServices, ...)' },
        tool: { type: 'string', description: 'Tool name' },
        args: { type: 'object', description: 'Tool arguments' },
      },
      required: ['serviceGroup', 'tool'],
    },
    handler: async (args) => {
      const { url, key } = config();
      if (!url || !key) return { text: 'Pandrel is not configured', isError: true };
      const response = await fetch(`${url}/api/v2/McpTools/Call`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Api-Key': key },
        body: JSON.stringify({ serviceGroup: args.serviceGroup || 'Common', tool: args.tool, args: args.args ?? {} }),
        signal: AbortSignal.timeout(CALL_LIMIT_MS),
      });
      return answer(response);
    },
  },
];

serveTools({ name: 'pandrel-mcp', version: '0.1.0', tools });
