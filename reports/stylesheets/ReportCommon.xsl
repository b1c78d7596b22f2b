<?xml version="1.0" encoding="UTF-8"?>
<!-- What the report sheets share: the page head with its styles and the period heading. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template name="head">
    <xsl:param name="title"/>
    <head>
      <meta charset="UTF-8"/>
      <title><xsl:value-of select="$title"/></title>
      <style>
        body { font-family: sans-serif; margin: 1.5em; }
        table { border-collapse: collapse; margin-bottom: 1.5em; }
        th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; vertical-align: top; }
        th { background: #eee; }
        .number { text-align: right; white-space: nowrap; }
        .type { font-weight: normal; color: #666; margin-left: 1em; }
        .bar { width: 12em; }
        .bar span { display: inline-block; height: 1em; }
        .success { background: #3a3; } .failure { background: #c33; }
        .uncertain { background: #fc3; } .depfailure { background: #c6c; }
        .maintenance { background: #39c; } .onhold { background: #999; }
        .notprocessed { background: #ddd; }
      </style>
    </head>
  </xsl:template>

  <xsl:template name="period">
    <xsl:param name="title"/>
    <h1><xsl:value-of select="$title"/></h1>
    <p class="period"><xsl:value-of select="from-date"/> – <xsl:value-of select="to-date"/></p>
    <p class="description"><xsl:value-of select="description"/></p>
  </xsl:template>
</xsl:stylesheet>
